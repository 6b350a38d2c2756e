/*
 * Keeps typed values as text in a table with one row per name. Every typed insert turns its value
 * into text and ends in `insertString`, and every typed select starts from `selectString` and
 * decodes what comes back, so the rules for missing rows and null values sit in those two. Nothing
 * is cached: each call runs its own statement on the connection, which is held by reference and
 * must outlive the object. A `StorageException` from the connection passes through uncaught.
 */
#include "tessaro/derarevi/store/named_values.h"

#include <fmt/format.h>

#include "tessaro/core/text.h"
#include "tessaro/derarevi/store/connection.h"

namespace tessaro::derarevi {
namespace {

std::string_view encodeBoolean(bool value) { return value ? "1" : "0"; }

}  // namespace

// The table name is quoted once here and pasted into each statement, while names and values are
// bound.
NamedValues::NamedValues(Connection& database, std::string_view table)
    : database_(database), quotedTable_(sqlEscapeString(table)) {}

OptionalText NamedValues::selectString(std::string_view name, OptionalTextView fallback) const {
  auto row = database_.query(fmt::format("SELECT value FROM {} WHERE name = ?;", quotedTable_), {name});
  if (!row.step()) return OptionalText(fallback);
  auto value = row.text(0);
  // A row holding NULL gives an empty optional, which is unequal to "(null)" and is returned as it
  // is, without the fallback.
  if (value == "(null)") return std::nullopt;
  return value;
}

bool NamedValues::selectBoolean(std::string_view name, bool fallback) const {
  // Only the exact text "1" is true. A stored "true" or NULL reads as false even with a fallback
  // of true.
  return selectString(name, encodeBoolean(fallback)) == encodeBoolean(true);
}

std::int64_t NamedValues::selectInteger(std::string_view name, std::int64_t fallback) const {
  // The fallback takes the same way as a stored value: 300 becomes "300" and is parsed back.
  return leadingInteger(orEmpty(selectString(name, std::to_string(fallback))));
}

OptionalList<std::string> NamedValues::selectStringArray(std::string_view name, std::string_view separator) const {
  return value_encoding::createStringArrayFromString(selectString(name), separator);
}

OptionalList<ValuePair> NamedValues::selectSetData(std::string_view name) const {
  return value_encoding::createValuePairArrayFromString(selectString(name));
}

OptionalList<ApplicationData> NamedValues::selectApplicationData(std::string_view name) const {
  return value_encoding::createApplicationDataArrayFromString(selectString(name));
}

std::optional<Currency> NamedValues::selectCurrency(std::string_view name) const {
  return value_encoding::createCurrencyFromString(selectString(name));
}

std::optional<CEXPointOfInteraction> NamedValues::selectObject(std::string_view name) const {
  return value_encoding::createObjectFromString(selectString(name));
}

void NamedValues::insertString(std::string_view name, OptionalTextView value) {
  // REPLACE relies on `name` being the primary key, so a second insert takes the place of the
  // first. An empty value still leaves a row, with NULL in it, and later reads then no longer use
  // their fallback.
  database_.execute(fmt::format("REPLACE INTO {} (name,value) VALUES (?,?);", quotedTable_), {name, value});
}

void NamedValues::insertBoolean(std::string_view name, bool value) { insertString(name, encodeBoolean(value)); }

void NamedValues::insertInteger(std::string_view name, std::int64_t value) {
  insertString(name, std::to_string(value));
}

void NamedValues::insertStringArray(std::string_view name, const OptionalList<std::string>& value,
                                    std::string_view separator) {
  insertString(name, value_encoding::createStringFromStringArray(value, separator));
}

void NamedValues::insertSetData(std::string_view name, const OptionalList<ValuePair>& value) {
  insertString(name, value_encoding::createStringFromValuePairArray(value));
}

void NamedValues::insertApplicationData(std::string_view name, const OptionalList<ApplicationData>& value) {
  insertString(name, value_encoding::createStringFromApplicationDataArray(value));
}

void NamedValues::insertCurrency(std::string_view name, const std::optional<Currency>& value) {
  insertString(name, value_encoding::createStringFromCurrency(value));
}

void NamedValues::insertObject(std::string_view name, const std::optional<CEXPointOfInteraction>& value) {
  insertString(name, value_encoding::createStringFromObject(value));
}

void NamedValues::erase(std::string_view name) {
  // With the row gone, reads give their fallback again. Erasing a name that is not there changes
  // nothing and is no failure.
  database_.execute(fmt::format("DELETE FROM {} WHERE name = ?;", quotedTable_), {name});
}

}  // namespace tessaro::derarevi

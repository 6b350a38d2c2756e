// Typed reading and writing of the tables that hold one text under each name.
#pragma once

#include <cstdint>
#include <string_view>

#include "tessaro/derarevi/store/value_encoding.h"

namespace tessaro::derarevi {

class Connection;

/// A read gives its `fallback` only if there is no such row. A row without a value reads as nothing, false or 0.
/// Failures throw a `StorageException`; `SQLiteHelper::readValues` and `writeValues` turn it into an error.
class NamedValues {
 public:
  NamedValues(Connection& database, std::string_view table);

  /// The stored text "(null)" counts as no value.
  OptionalText selectString(std::string_view name, OptionalTextView fallback = std::nullopt) const;
  bool selectBoolean(std::string_view name, bool fallback = false) const;
  std::int64_t selectInteger(std::string_view name, std::int64_t fallback = 0) const;
  OptionalList<std::string> selectStringArray(std::string_view name, std::string_view separator = "|") const;
  OptionalList<ValuePair> selectSetData(std::string_view name) const;
  OptionalList<ApplicationData> selectApplicationData(std::string_view name) const;
  std::optional<Currency> selectCurrency(std::string_view name) const;
  std::optional<CEXPointOfInteraction> selectObject(std::string_view name) const;

  void insertString(std::string_view name, OptionalTextView value);
  void insertBoolean(std::string_view name, bool value);
  void insertInteger(std::string_view name, std::int64_t value);
  void insertStringArray(std::string_view name, const OptionalList<std::string>& value,
                         std::string_view separator = "|");
  void insertSetData(std::string_view name, const OptionalList<ValuePair>& value);
  void insertApplicationData(std::string_view name, const OptionalList<ApplicationData>& value);
  void insertCurrency(std::string_view name, const std::optional<Currency>& value);
  void insertObject(std::string_view name, const std::optional<CEXPointOfInteraction>& value);

  void erase(std::string_view name);

 private:
  Connection& database_;
  std::string quotedTable_;
};

}  // namespace tessaro::derarevi

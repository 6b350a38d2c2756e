/*
 * Turns currencies, lists and a point of interaction into single texts for storage, and back
 * again. The two lists of records share a pair of templates, which put commas between fields and
 * bars between items, and each caller supplies only the step between a record and its fields. An
 * absent list stays absent in both directions.
 */
#include "tessaro/derarevi/store/value_encoding.h"

#include <fmt/format.h>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/base64.h"
#include "tessaro/platform/documents/archive.h"

namespace tessaro::derarevi::value_encoding {
namespace {

using Fields = std::vector<std::string>;

template <typename Element>
OptionalText joinItems(const OptionalList<Element>& list, Fields (*fieldsOf)(const Element&)) {
  if (!list) return std::nullopt;
  Fields items;
  for (const auto& element : *list) items.push_back(join(fieldsOf(element), ","));
  return join(items, "|");
}

template <typename Element>
OptionalList<Element> splitItems(OptionalTextView text, std::size_t fieldCount, Element (*make)(const Fields&)) {
  // Absent and empty stay apart. Empty text splits into one empty item with a single field, which
  // no caller's count accepts, so it gives an empty list.
  if (!text) return std::nullopt;
  std::vector<Element> list;
  for (const auto& item : split(*text, "|")) {
    // The makers index `fields` without a check of their own, so the count has to be tested first.
    if (const auto fields = split(item, ","); fields.size() == fieldCount) list.push_back(make(fields));
  }
  return list;
}

}  // namespace

OptionalText createStringFromCurrency(const std::optional<Currency>& currency) {
  if (!currency) return std::nullopt;
  return fmt::format("{},{},{},{}", currency->numericCode, currency->charCode, currency->exponent, currency->symbol);
}

std::optional<Currency> createCurrencyFromString(OptionalTextView text) {
  const auto fields = split(orEmpty(text), ",");
  // Absent text ends here too, because empty text does not have four fields. So does a symbol with
  // a comma in it, which makes five.
  if (fields.size() != 4) return std::nullopt;
  // A negative exponent is raised to 0.
  return Currency(fields[0], fields[1], std::max<std::int64_t>(0, leadingInteger(fields[2])), fields[3]);
}

OptionalText createStringFromApplicationDataArray(const OptionalList<ApplicationData>& list) {
  return joinItems<ApplicationData>(list, [](const ApplicationData& data) {
    return Fields{data.aid, data.versionNumber, data.tacDefault, data.tacDenial, data.tacOnline};
  });
}

OptionalList<ApplicationData> createApplicationDataArrayFromString(OptionalTextView text) {
  return splitItems<ApplicationData>(text, 5, [](const Fields& fields) {
    return ApplicationData{fields[0], fields[1], fields[2], fields[3], fields[4]};
  });
}

OptionalText createStringFromValuePairArray(const OptionalList<ValuePair>& list) {
  return joinItems<ValuePair>(list, [](const ValuePair& pair) { return Fields{pair.aid, pair.value}; });
}

OptionalList<ValuePair> createValuePairArrayFromString(OptionalTextView text) {
  return splitItems<ValuePair>(text, 2, [](const Fields& fields) { return ValuePair{fields[0], fields[1]}; });
}

OptionalText createStringFromStringArray(const OptionalList<std::string>& list, std::string_view separator) {
  if (!list) return std::nullopt;
  return join(*list, separator);
}

OptionalList<std::string> createStringArrayFromString(OptionalTextView text, std::string_view separator) {
  if (!text) return std::nullopt;
  // The separator must be the one that the list was joined with.
  return split(*text, separator);
}

OptionalText createStringFromObject(const std::optional<CEXPointOfInteraction>& object) {
  if (!object) return std::nullopt;
  return toBase64(platform::archive(object->encodeWithCoder()));
}

std::optional<CEXPointOfInteraction> createObjectFromString(OptionalTextView text) {
  std::string base64(orEmpty(text));
  std::erase_if(base64, std::not_fn(CCBase64::isInAlphabet));
  const auto archived = platform::unarchive(CCBase64::base64DecodeString(base64).value_or(Bytes{}));
  // `initWithCoder` is reached only with an archive that has a map at its top.
  if (!archived || !archived->map()) return std::nullopt;
  return CEXPointOfInteraction::initWithCoder(*archived);
}

}  // namespace tessaro::derarevi::value_encoding

// How lists, currencies and objects are written as one stored text.
//
// Nothing is escaped, and decoding never fails: an item with a separator in one of its fields is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/derarevi/model/currency.h"
#include "tessaro/derarevi/model/emv_parameters.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/xml_client/values.h"

namespace tessaro::derarevi {

/// An absent list is stored as NULL, an empty one as empty text.
template <typename Element>
using OptionalList = std::optional<std::vector<Element>>;

namespace value_encoding {

OptionalText createStringFromCurrency(const std::optional<Currency>& currency);
std::optional<Currency> createCurrencyFromString(OptionalTextView text);

OptionalText createStringFromApplicationDataArray(const OptionalList<ApplicationData>& list);
OptionalList<ApplicationData> createApplicationDataArrayFromString(OptionalTextView text);

OptionalText createStringFromValuePairArray(const OptionalList<ValuePair>& list);
OptionalList<ValuePair> createValuePairArrayFromString(OptionalTextView text);

OptionalText createStringFromStringArray(const OptionalList<std::string>& list, std::string_view separator);
/// Empty text gives a list of one empty text.
OptionalList<std::string> createStringArrayFromString(OptionalTextView text, std::string_view separator);

/// Base64 of the archive.
OptionalText createStringFromObject(const std::optional<CEXPointOfInteraction>& object);
std::optional<CEXPointOfInteraction> createObjectFromString(OptionalTextView text);

}  // namespace value_encoding

}  // namespace tessaro::derarevi

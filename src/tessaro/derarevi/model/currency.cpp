/*
 * Builds a currency from separate values or from a map of attributes. The map constructor
 * delegates to the other, so both pad the numeric code alike, and a missing attribute is read as
 * empty text.
 */
#include "tessaro/derarevi/model/currency.h"

#include <algorithm>

#include "tessaro/core/text.h"

namespace tessaro::derarevi {
namespace {

constexpr std::size_t kNumericCodeLength = 3;

// The view points into the map, so it must be copied before the map changes or goes.
std::string_view valueOf(const std::map<std::string, std::string, std::less<>>& attributes, std::string_view name) {
  const auto found = attributes.find(name);
  return found == attributes.end() ? std::string_view{} : found->second;
}

}  // namespace

// "36" becomes "036"; a code with other characters is kept as it is.
CurrencyImpl::CurrencyImpl(std::string_view numericCode, std::string_view charCode, std::uint64_t exponent,
                           std::string_view symbol)
    : numericCode(isAllDigits(numericCode) ? padLeft(numericCode, kNumericCodeLength, '0') : std::string(numericCode)),
      symbol(symbol),
      charCode(charCode),
      exponent(exponent) {}

// The exponent is unsigned, so without the lower bound of 0 a value of -1 would wrap to a huge
// number.
CurrencyImpl::CurrencyImpl(const std::map<std::string, std::string, std::less<>>& attributes)
    : CurrencyImpl(valueOf(attributes, "numeric-code"), valueOf(attributes, "char-code"),
                   std::max<std::int64_t>(0, leadingInteger(valueOf(attributes, "exponent"))),
                   valueOf(attributes, "symbol")) {}

}  // namespace tessaro::derarevi

/*
 * Converts between amount text, whole minor units and the bytes of a command. `parseMinorUnits` is
 * strict and tells its faults apart, while `isAboveZero` only compares, and takes text without a
 * leading number as zero.
 */
#include "tessaro/navok/engine/amount_text.h"

#include <algorithm>
#include <string>

#include "tessaro/core/decimal.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"

namespace tessaro::navok {
namespace {

int charactersAfter(char separator, std::string_view text) {
  const std::size_t position = text.find(separator);
  return position == std::string_view::npos ? 0 : static_cast<int>(text.size() - position - 1);
}

}  // namespace

tl::expected<std::uint64_t, AmountTextFault> parseMinorUnits(std::string_view text, int decimalPlaces) {
  const auto points = std::ranges::count(text, '.');
  const auto commas = std::ranges::count(text, ',');
  if (points > 1 || commas > 1) return tl::unexpected(AmountTextFault::severalSeparators);

  std::string digits(text);
  std::erase_if(digits, [](char c) { return c == '.' || c == ','; });
  if (!std::ranges::all_of(digits, isDigit)) return tl::unexpected(AmountTextFault::notNumeric);

  const int places = std::max(charactersAfter('.', text), charactersAfter(',', text));
  // Comes before the mixed-separator test, so with two places "1,234.5" has too many decimals
  // (five characters follow the comma), while "1.,5" has several separators.
  if (places > decimalPlaces) return tl::unexpected(AmountTextFault::tooManyDecimalPlaces);
  if (points + commas > 1) return tl::unexpected(AmountTextFault::severalSeparators);

  auto minorUnits = static_cast<std::uint64_t>(leadingInteger(digits));
  if (minorUnits > kMaxMinorUnits) return tl::unexpected(AmountTextFault::tooManyDigits);
  // Adds the decimals that the text left out: "12.5" with two places gives 125, one place short,
  // and so 1250. The result may exceed `kMaxMinorUnits`, which callers have to check.
  for (int place = places; place < decimalPlaces; ++place) minorUnits *= 10;
  return minorUnits;
}

bool isAboveZero(std::string_view text) {
  return Decimal::parseLeading(replaceAll(text, ",", ".")).value_or(Decimal()) > Decimal();
}

Bytes amountBytes(std::uint64_t minorUnits) {
  constexpr std::size_t kWidth = 6;
  // `value` requires the conversion to succeed, so callers compare with `kMaxMinorUnits` first.
  return toBcd(minorUnits, kWidth).value();
}

}  // namespace tessaro::navok

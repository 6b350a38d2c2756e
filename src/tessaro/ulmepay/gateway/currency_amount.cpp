/*
 * Does decimal arithmetic on a 64-bit integer and a count of decimal places, so that 12.34 is 1234
 * with precision 2. Sums and quotients first bring both operands to a common precision, and this
 * changes the operands themselves, though not through the `Int` variants. Results are worked out
 * in 128 bits and held at the 64-bit limits instead of wrapping.
 */
#include "tessaro/ulmepay/gateway/currency_amount.h"

#include <algorithm>
#include <limits>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"

namespace tessaro::ulmepay {
namespace {

using Amount = TenderStationCurrencyAmount;
/// Holds any sum or product of two amounts.
using Wide = __int128_t;

std::int64_t saturated(Wide value) {
  using Limits = std::numeric_limits<std::int64_t>;
  return static_cast<std::int64_t>(std::clamp<Wide>(value, Limits::min(), Limits::max()));
}

/// `dividend` times ten to the power `places`, divided by `divisor`, by long division.
std::int64_t scaledQuotient(Wide dividend, Wide divisor, std::uint32_t places) {
  Wide quotient = dividend / divisor;
  // Each round adds one decimal digit: 1 / 3 to two places goes 0, 3, 33, and what remains is cut
  // off. Leaving the 64-bit range ends the loop, before the wide type itself could overflow.
  for (Wide rest = dividend % divisor; places > 0 && quotient == saturated(quotient); --places) {
    quotient = quotient * 10 + rest * 10 / divisor;
    rest = rest * 10 % divisor;
  }
  return saturated(quotient);
}

// Needs at least one place to drop. Cuts all but the last of them, then rounds that one half away
// from zero: 12345 less one place is 1235, but 1249 less two is 12, as the 9 is not carried into
// the rounding.
std::int64_t withoutLastPlaces(std::int64_t amount, std::uint32_t places) {
  for (; places > 1 && amount != 0; --places) amount /= 10;
  return saturated((Wide{amount} + (amount < 0 ? -5 : 5)) / 10);
}

}  // namespace

Amount::TenderStationCurrencyAmount(std::string_view text) {
  const auto pieces = split(replaceAll(text, "$", ""), ".");
  if (pieces.size() > 1) precision_ = static_cast<std::uint32_t>(utf8::length(pieces[1]));

  // The sign counts only as the very first character. "-$1,234.50" becomes "-123450" with
  // precision 2.
  std::string number = text.starts_with('-') ? "-" : "";
  std::copy_if(text.begin(), text.end(), std::back_inserter(number), isDigit);
  amount_ = leadingInteger(number);
}

Amount Amount::currencyamountWithString(std::string_view text) { return Amount(text); }

void Amount::setPrecision(std::uint32_t precision) {
  // With a divisor of 1 this just multiplies by ten for each new place, up to the 64-bit limit.
  amount_ = precision >= precision_ ? scaledQuotient(amount_, 1, precision - precision_)
                                    : withoutLastPlaces(amount_, precision_ - precision);
  precision_ = precision;
}

void Amount::alignWith(Amount& other, std::uint32_t factor) {
  const std::uint32_t common = factor * std::max(precision_, other.precision_);
  setPrecision(common);
  other.setPrecision(common);
}

Amount Amount::add(Amount& other) {
  alignWith(other, 1);
  return {saturated(Wide{amount_} + other.amount_), precision_};
}

Amount Amount::sub(Amount& other) {
  alignWith(other, 1);
  return {saturated(Wide{amount_} - other.amount_), precision_};
}

Amount Amount::addInt(std::int32_t wholeUnits) const {
  Amount other(wholeUnits, 0);
  return Amount(*this).add(other);
}

Amount Amount::subInt(std::int32_t wholeUnits) const {
  Amount other(wholeUnits, 0);
  return Amount(*this).sub(other);
}

Amount Amount::multiply(const Amount& other) const {
  // The places add up: 1.50 times 2.25 is 150 times 225, or 33750 with precision 4, which is
  // 3.3750.
  return {saturated(Wide{amount_} * other.amount_), precision_ + other.precision_};
}

Amount Amount::multiplyByInt(std::int32_t factor) const { return multiply({factor, 0}); }

Amount Amount::divide(Amount& other) {
  // Twice the places leaves room for a fraction: 1.00 / 3.00 becomes 10000 / 30000, and four
  // places give 3333, or 0.3333. Two whole numbers still give a whole number, and a zero divisor
  // gives 0.
  alignWith(other, 2);
  return {other.amount_ == 0 ? 0 : scaledQuotient(amount_, other.amount_, precision_), precision_};
}

Amount Amount::divideByInt(std::int32_t divisor) const {
  // Keeps the precision and cuts off the rest, so 1.00 / 3 is 0.33.
  return {divisor == 0 ? 0 : scaledQuotient(amount_, divisor, 0), precision_};
}

std::string Amount::toString() const {
  // Padding to one digit more than the precision leaves a digit before the point: 5 with precision
  // 2 becomes "005", then "0.05". The sign is taken off so that it does not count as a digit.
  std::string text = padLeft(trimmed(std::to_string(amount_), "-"), std::size_t{precision_} + 1, '0');
  if (precision_ > 0) text.insert(text.size() - precision_, ".");
  return amount_ < 0 ? "-" + text : text;
}

std::string Amount::toCurrencyString() {
  // Rounds this object itself, not a copy. The sign is chosen after that, so -0.001 shows as
  // "$0.00".
  setPrecision(2);
  std::string text(trimmed(toString(), "-"));
  // Walks left from the point in threes: "1234567.80" gets its commas at 4 and then 1, giving
  // "1,234,567.80". Stopping at 3 keeps "123.00" free of a leading comma.
  for (std::size_t end = text.find('.'); end > 3;) text.insert(end -= 3, ",");
  return (amount_ < 0 ? "-$" : "$") + text;
}

}  // namespace tessaro::ulmepay

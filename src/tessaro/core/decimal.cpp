/*
 * Does decimal arithmetic by widening to unlimited integers and rounding once at the end.
 * Operations that can outgrow 38 digits build a Wide, whose narrowed() rounds half-even and passes
 * the result to normalised(). That step strips trailing zeros, which the defaulted equality
 * depends on. Parsing takes the same path, so text and computed results round alike.
 */
#include "tessaro/core/decimal.h"

#include <boost/multiprecision/cpp_int.hpp>

#include <algorithm>
#include <limits>

#include "tessaro/core/text.h"

namespace tessaro {
namespace {

using BigInt = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>, boost::multiprecision::et_off>;

// Bounds what a short text can demand: printing writes out every zero, so a huge exponent would
// need a huge string.
constexpr int kMaxMagnitude = 400;

BigInt powerOfTen(int exponent) { return pow(BigInt(10), static_cast<unsigned>(exponent)); }

int digitCount(const BigInt& number) { return static_cast<int>(abs(number).str().size()); }

// Division truncates toward zero, and the remainder decides whether to step away from it. Dropping
// one digit of 25 leaves a tie: half-even keeps 2, half-up gives 3, while 35 gives 4 in both.
BigInt withoutLastDigits(const BigInt& number, int count, Rounding rounding) {
  const BigInt unit = powerOfTen(count);
  const BigInt kept = number / unit;
  const BigInt twiceTheRest = abs(number % unit) * 2;
  const bool tieGoesUp = rounding == Rounding::halfUp || kept % 2 != 0;
  const bool up = rounding != Rounding::towardZero && (twiceTheRest > unit || (twiceTheRest == unit && tieGoesUp));
  // The sign comes from the whole number because the kept part may be zero: -7 without its last
  // digit rounds to -1.
  return up ? kept + number.sign() : kept;
}

std::string_view takeDigits(std::string_view& text) {
  const std::string_view digits = text.substr(0, text.find_first_not_of("0123456789"));
  text.remove_prefix(digits.size());
  return digits;
}

/// Whether the sign, if there was one, was a minus.
bool takeSign(std::string_view& text) {
  const bool minus = text.starts_with('-');
  if (minus || text.starts_with('+')) text.remove_prefix(1);
  return minus;
}

std::int64_t takeExponent(std::string_view& text) {
  if (!text.starts_with('e') && !text.starts_with('E')) return 0;
  std::string_view rest = text.substr(1);
  const bool minus = takeSign(rest);
  const std::string_view digits = takeDigits(rest);
  // An "e" with no digits after it is not an exponent and stays in the text. "5em" gives 5 with
  // "em" left over, which parse() refuses and parseLeading() accepts.
  if (digits.empty()) return 0;
  text = rest;
  return minus ? -leadingInt32(digits) : leadingInt32(digits);
}

}  // namespace

/// A number without the limit on digits, in which the arithmetic is done.
struct Decimal::Wide {
  BigInt coefficient;
  int exponent = 0;

  // Expresses the number in units of ten to the given exponent, which must not exceed the number's
  // own. 1.5 at exponent -3 is 1500.
  static BigInt coefficientAt(const Decimal& number, int exponent) {
    return BigInt(number.coefficient_) * powerOfTen(number.exponent_ - exponent);
  }

  static Decimal normalised(__int128_t coefficient, int exponent) {
    Decimal number;
    // Zero has to leave here, since the loop below would not end for it.
    if (coefficient == 0) return number;
    for (; coefficient % 10 == 0; coefficient /= 10) ++exponent;
    number.coefficient_ = coefficient;
    number.exponent_ = exponent;
    return number;
  }

  Decimal narrowed() const {
    const int excess = std::max(0, digitCount(coefficient) - kDigits);
    // Rounding 39 nines up gives ten to the power 38, one digit too many, but it still fits 128
    // bits and normalised() reduces it to 1.
    const BigInt kept = withoutLastDigits(coefficient, excess, Rounding::halfEven);
    return normalised(kept.convert_to<__int128_t>(), exponent + excess);
  }

  /// Takes a number off the front of the text.
  static std::optional<Decimal> take(std::string_view& text) {
    const bool minus = takeSign(text);
    std::string digits(takeDigits(text));
    std::string_view fraction;
    if (text.starts_with('.')) {
      text.remove_prefix(1);
      fraction = takeDigits(text);
      digits += fraction;
    }
    if (digits.empty()) return std::nullopt;
    // The fraction's digits have joined the coefficient, so the exponent drops by their number:
    // "12.50e1" becomes 1250 with exponent 1 - 2 = -1, which is 125.
    const std::int64_t lastDigitExponent = takeExponent(text) - std::ssize(fraction);

    // Leading zeros would inflate the magnitude, and the big integer's constructor would read them
    // as an octal prefix.
    digits.erase(0, digits.find_first_not_of('0'));
    if (digits.empty()) return Decimal{};
    // Computed before long input is cut below; the final exponent is derived from it and so stays
    // right for the shortened digits.
    const std::int64_t magnitude = lastDigitExponent + std::ssize(digits);
    if (magnitude > kMaxMagnitude || magnitude < -kMaxMagnitude) return std::nullopt;

    // Rounding needs one digit beyond those that are kept, and to know whether anything follows it.
    constexpr std::size_t kNeeded = kDigits + 1;
    if (digits.size() > kNeeded) {
      const bool anythingFollows = digits.find_first_not_of('0', kNeeded) != std::string::npos;
      // One digit stands for the whole tail: 1 if anything in it is non-zero, which is enough to
      // tell a tie from more than a tie.
      digits.replace(kNeeded, std::string::npos, anythingFollows ? "1" : "0");
    }
    const BigInt coefficient(digits);
    return Wide{minus ? -coefficient : coefficient, static_cast<int>(magnitude - std::ssize(digits))}.narrowed();
  }
};

Decimal::Decimal(std::int64_t integer) : Decimal(scaled(integer, 0)) {}

Decimal Decimal::scaled(std::int64_t coefficient, int exponent) { return Wide::normalised(coefficient, exponent); }

std::optional<Decimal> Decimal::parse(std::string_view text) {
  const auto number = Wide::take(text);
  // Taking the number shortens the view, so anything left means that the text was not wholly a
  // number.
  return text.empty() ? number : std::nullopt;
}

std::optional<Decimal> Decimal::parseLeading(std::string_view text) {
  text = trimmed(text);
  return Wide::take(text);
}

Decimal Decimal::shifted(int exponent) const { return Wide::normalised(coefficient_, exponent_ + exponent); }

Decimal Decimal::rounded(int places, Rounding rounding) const {
  // The number of digits beyond those wanted. 12.345 to 2 places has 3 - 2 = 1; negative places
  // work too, so 1250 to -2 places is 1200 under half-even.
  const int excess = -exponent_ - places;
  if (excess <= 0) return *this;
  return Wide{withoutLastDigits(coefficient_, excess, rounding), -places}.narrowed();
}

std::optional<Decimal> Decimal::dividedBy(const Decimal& divisor) const {
  if (divisor.isZero()) return std::nullopt;
  // Enough further digits that the quotient has more than can be kept, whatever the two lengths are.
  constexpr int kFurther = 2 * kDigits + 1;
  // With 77 extra digits, even 1 divided by a 38-digit number leaves at least 39 digits.
  const BigInt dividend = BigInt(coefficient_) * powerOfTen(kFurther);
  const BigInt quotient = dividend / BigInt(divisor.coefficient_);
  const bool isExact = quotient * BigInt(divisor.coefficient_) == dividend;
  // A last digit 1 keeps an inexact quotient from passing for a tie.
  return Wide{quotient * 10 + (isExact ? 0 : quotient.sign()), exponent_ - divisor.exponent_ - kFurther - 1}.narrowed();
}

std::optional<std::int64_t> Decimal::toInteger() const {
  using Limits = std::numeric_limits<std::int64_t>;
  if (!isInteger()) return std::nullopt;
  const BigInt integer = Wide::coefficientAt(*this, 0);
  // Compared while still a big integer, so that a value out of range gives nothing instead of a
  // changed number.
  if (integer < Limits::min() || integer > Limits::max()) return std::nullopt;
  return integer.convert_to<std::int64_t>();
}

std::string Decimal::text() const { return fixedText(places()); }

std::string Decimal::fixedText(int places, Rounding rounding) const {
  places = std::max(places, 0);
  // Rounding first ensures that no digit lies beyond the wanted places, as coefficientAt()
  // requires.
  const Decimal number = rounded(places, rounding);
  const auto fractionSize = static_cast<std::size_t>(places);
  // Padding guarantees a digit before the point: 0.05 with 2 places goes from "5" to "005" to
  // "0.05".
  std::string text = padLeft(abs(Wide::coefficientAt(number, -places)).str(), fractionSize + 1, '0');
  if (places > 0) text.insert(text.size() - fractionSize, ".");
  // Asks the rounded number, so -0.001 with 2 places gives "0.00" without a minus.
  return number.isNegative() ? "-" + text : text;
}

Decimal Decimal::operator-() const { return Wide::normalised(-coefficient_, exponent_); }

Decimal Decimal::operator+(const Decimal& other) const {
  // The smaller exponent lets both coefficients be whole: 1.5 + 0.25 is 150 + 25 at exponent -2.
  const int exponent = std::min(exponent_, other.exponent_);
  return Wide{Wide::coefficientAt(*this, exponent) + Wide::coefficientAt(other, exponent), exponent}.narrowed();
}

Decimal Decimal::operator*(const Decimal& other) const {
  return Wide{BigInt(coefficient_) * BigInt(other.coefficient_), exponent_ + other.exponent_}.narrowed();
}

// The sign of the difference settles the order. Rounding keeps its leading digits, so unequal
// numbers do not come out as equal.
std::strong_ordering Decimal::operator<=>(const Decimal& other) const { return (*this - other).coefficient_ <=> 0; }

}  // namespace tessaro

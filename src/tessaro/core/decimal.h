// Exact decimal numbers, for money and for numbers that arrive as text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

enum class Rounding {
  halfEven,    ///< A tie goes to the even digit.
  halfUp,      ///< A tie goes away from zero.
  towardZero,  ///< The rest is cut off.
};

/// A number of up to 38 significant digits. Arithmetic is exact while the result fits, and rounds half-even beyond.
/// Trailing zeros are not remembered: 1.50 and 1.5 are the same value with the same text.
class Decimal {
 public:
  static constexpr int kDigits = 38;

  Decimal() = default;
  explicit Decimal(std::int64_t integer);

  /// `coefficient` times ten to the power `exponent`: `scaled(1234, -2)` is 12.34.
  static Decimal scaled(std::int64_t coefficient, int exponent);
  /// The whole text as a number: an optional sign, digits with an optional point, an optional exponent.
  /// Nothing for any other text, or for a magnitude beyond ten to the power of plus or minus 400.
  static std::optional<Decimal> parse(std::string_view text);
  /// As `parse`, for the number at the start of the text, after any white space.
  static std::optional<Decimal> parseLeading(std::string_view text);

  bool isZero() const { return coefficient_ == 0; }
  bool isNegative() const { return coefficient_ < 0; }
  bool isInteger() const { return exponent_ >= 0; }
  /// How many digits follow the point in `text()`.
  int places() const { return exponent_ < 0 ? -exponent_ : 0; }

  /// This number times ten to the power `exponent`.
  Decimal shifted(int exponent) const;
  Decimal rounded(int places, Rounding rounding) const;
  /// Nothing for a zero divisor.
  std::optional<Decimal> dividedBy(const Decimal& divisor) const;
  /// Nothing for a number that is not whole or does not fit.
  std::optional<std::int64_t> toInteger() const;

  /// Plain digits, never an exponent: "-0.05", "1200".
  std::string text() const;
  /// With exactly `places` digits after the point.
  std::string fixedText(int places, Rounding rounding = Rounding::halfEven) const;

  Decimal operator-() const;
  Decimal operator+(const Decimal& other) const;
  Decimal operator-(const Decimal& other) const { return *this + -other; }
  Decimal operator*(const Decimal& other) const;
  bool operator==(const Decimal&) const = default;
  std::strong_ordering operator<=>(const Decimal& other) const;

 private:
  struct Wide;

  // The coefficient has no trailing zero, and zero has exponent 0, so equal values have equal members.
  __int128_t coefficient_ = 0;
  int exponent_ = 0;
};

}  // namespace tessaro

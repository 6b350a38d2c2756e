// An amount that remembers how many decimal places it was written with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::ulmepay {

/// `amount()` units of ten to the power of minus `precision()`. A result beyond 64 bits becomes the nearest limit.
class TenderStationCurrencyAmount {
 public:
  TenderStationCurrencyAmount(std::int64_t amount, std::uint32_t precision) : amount_(amount), precision_(precision) {}
  /// Takes every digit of the text and drops the rest; only a first character "-" makes it negative.
  explicit TenderStationCurrencyAmount(std::string_view text);
  static TenderStationCurrencyAmount currencyamountWithString(std::string_view text);

  std::int64_t amount() const { return amount_; }
  std::uint32_t precision() const { return precision_; }
  /// Rescales; a half goes away from zero.
  void setPrecision(std::uint32_t precision);

  /// These two leave both operands at the larger precision.
  TenderStationCurrencyAmount add(TenderStationCurrencyAmount& other);
  TenderStationCurrencyAmount sub(TenderStationCurrencyAmount& other);
  TenderStationCurrencyAmount addInt(std::int32_t wholeUnits) const;
  TenderStationCurrencyAmount subInt(std::int32_t wholeUnits) const;

  TenderStationCurrencyAmount multiply(const TenderStationCurrencyAmount& other) const;
  TenderStationCurrencyAmount multiplyByInt(std::int32_t factor) const;

  /// Cuts toward zero; a zero divisor gives zero. Both operands and the quotient get twice the larger precision.
  TenderStationCurrencyAmount divide(TenderStationCurrencyAmount& other);
  TenderStationCurrencyAmount divideByInt(std::int32_t divisor) const;

  /// "-1234.50"
  std::string toString() const;
  /// "-$1,234.50". Leaves this amount at precision 2.
  std::string toCurrencyString();

 private:
  void alignWith(TenderStationCurrencyAmount& other, std::uint32_t factor);

  std::int64_t amount_ = 0;
  std::uint32_t precision_ = 0;
};

}  // namespace tessaro::ulmepay

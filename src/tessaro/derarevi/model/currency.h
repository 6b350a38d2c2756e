// Currencies. There is no built-in table: they come from the merchant accounts and from the gateway.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::derarevi {

struct CurrencyImpl {
  CurrencyImpl() = default;
  /// A numeric code of one or two digits is padded to three.
  CurrencyImpl(std::string_view numericCode, std::string_view charCode, std::uint64_t exponent,
               std::string_view symbol);
  /// From "numeric-code", "char-code", "exponent" and "symbol".
  explicit CurrencyImpl(const std::map<std::string, std::string, std::less<>>& attributes);

  bool operator==(const CurrencyImpl&) const = default;

  std::string numericCode;
  std::string symbol;
  std::string charCode;
  std::uint64_t exponent = 0;  ///< How many digits of an amount are minor units.
};

using Currency = CurrencyImpl;

inline constexpr std::string_view kCEMPaymentMethodCard = "PaymentMethod.Card";
inline constexpr std::string_view kCEMPaymentMethodCash = "PaymentMethod.Cash";
inline constexpr std::string_view kCEMPaymentMethodCheque = "PaymentMethod.Cheque";

/// Always holds the three payment methods.
using CurrenciesByPaymentMethod = std::map<std::string_view, std::vector<Currency>>;

}  // namespace tessaro::derarevi

// Checking an amount dictionary and encoding it for a reader of current firmware.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"
#include "tessaro/navok/engine/input.h"

namespace tessaro::navok {

struct Currency {
  int code = 0;
  int decimalPlaces = 0;
};

/// An amount that has passed its checks.
struct Amount {
  std::uint64_t minorUnits = 0;
  std::uint64_t cashbackMinorUnits = 0;
  Currency currency;
  int transactionType = 0;
  /// Not yet checked one by one; `amountCommandData` does that.
  Value::List currencyCharacters;
};

/// Keys: "amount", "cashbackAmount", "currencyCode", "transactionType" and "currencyCharacters".
Checked<Amount> checkAmount(const Value& dictionary);
Checked<Bytes> amountCommandData(const Amount& amount);

/// The amount of a card check, which always has two decimals, as six bytes.
Checked<Bytes> cardCheckAmount(std::string_view text);
/// The items that tell the reader in which currency to ask the cardholder for an amount.
Checked<Bytes> amountEntryData(std::string_view currencyCode, const Value::List& currencyCharacters);

/// Eight columns of sixteen dots, in hexadecimal. 0 to 25 are the letters, 26 a blank, 27 to 38 currency symbols.
std::optional<std::string_view> getCurrencyCharacterHexString(int character);

inline constexpr std::size_t kMaxCurrencyCharacters = 3;
inline constexpr std::size_t kShortestCurrencyCode = 3;

}  // namespace tessaro::navok

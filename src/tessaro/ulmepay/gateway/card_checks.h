// Reading a swipe, and judging a card's number and expiry date.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::ulmepay {

inline constexpr std::string_view invalidCardMsg = "Credit card is invalid";
inline constexpr std::string_view validCardMsg = "Credit card is valid";
inline constexpr std::string_view validExpDate = "Valid expiration date";
inline constexpr std::string_view invalidExpDate = "Invalid expiration date";
inline constexpr std::string_view invalidExpYear =
    "Expiration year needs to be greater than or equal to the current year";
inline constexpr std::string_view invalidExpMonth =
    "Expiration month needs to be greater than or equal to the current month";

/// A positive code is a usable card.
enum class CardType {
  noRange = -14,
  wrongCheckDigit = -13,
  wrongLength = -12,
  none = 0,
  masterCard = 1,
  visa = 2,
  americanExpress = 3,
  dinersClub = 4,
  discover = 10,
  fifteenDigitsFrom2 = 20,
  jcb = 28,
  fourteenDigitsFrom5 = 33,
};

CardType cardTypeOf(std::string_view number);
/// For a number whose middle digits are "*".
CardType maskedCardTypeOf(std::string_view number);
bool isInJcbRange(std::string_view number);

/// `validExpDate`, or what is wrong with "MMYY" or "MM/YY" today.
std::string_view expiryMessage(std::string_view date);

struct Swipe {
  std::string number;      ///< Digits and "*".
  std::string holderName;  ///< Empty for track 2.
  std::string expiry;      ///< MMYY.
};

inline constexpr std::size_t kShortestTrack = 21;
/// The two tracks are told apart by their length.
std::optional<Swipe> parseSwipe(std::string_view text);

}  // namespace tessaro::ulmepay

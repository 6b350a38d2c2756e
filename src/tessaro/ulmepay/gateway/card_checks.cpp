/*
 * Judges card numbers by length, check digit and a table of ranges, and splits the text of a swipe
 * into number, name and expiry date. Full numbers must pass the Luhn check before the table is
 * asked, while masked ones, which cannot be summed, go to the table directly. `parseSwipe` turns
 * the date into the month-first order that `expiryMessage` reads.
 */
#include "tessaro/ulmepay/gateway/card_checks.h"

#include <algorithm>
#include <array>

#include "tessaro/core/checksum.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::ulmepay {
namespace {

constexpr std::size_t kShortestNumber = 13;
constexpr std::size_t kLongestNumber = 16;
constexpr std::size_t kLongestMaskedNumber = 18;
constexpr std::size_t kLongestTrack2 = 40;

/// Numbers of one length whose first four digits lie in a range.
struct CardRange {
  int first;
  int last;
  std::size_t length;
  CardType type;
};

// No number fits two rows of different types, so their order does not matter. A new row must keep
// to that, since the first match wins.
constexpr std::array kCardRanges{
    CardRange{2000, 2999, 15, CardType::fifteenDigitsFrom2},
    CardRange{4000, 4999, 13, CardType::visa},
    CardRange{4000, 4999, 16, CardType::visa},
    CardRange{5100, 5599, 16, CardType::masterCard},
    CardRange{3600, 3699, 14, CardType::masterCard},
    CardRange{3400, 3499, 15, CardType::americanExpress},
    CardRange{3700, 3799, 15, CardType::americanExpress},
    CardRange{3930, 3949, 14, CardType::dinersClub},
    CardRange{6011, 6011, 16, CardType::discover},
    CardRange{6440, 6599, 16, CardType::discover},
    CardRange{3000, 3059, 14, CardType::dinersClub},
    CardRange{3800, 3899, 14, CardType::dinersClub},
    CardRange{3083, 3329, 16, CardType::jcb},
    CardRange{3528, 3589, 16, CardType::jcb},
};

CardType lookUp(std::string_view number, bool isMasked) {
  const int prefix = leadingInt32(number.substr(0, 4));
  for (const CardRange& range : kCardRanges) {
    // A masked American Express number is known by its first four digits alone; the other types
    // need their exact length even when masked.
    const bool anyLengthWillDo = isMasked && range.type == CardType::americanExpress;
    const bool fits = anyLengthWillDo || number.size() == range.length;
    if (fits && prefix >= range.first && prefix <= range.last) return range.type;
  }
  return CardType::noRange;
}

std::string digitsAndStars(std::string_view text) {
  std::string kept(text);
  std::erase_if(kept, [](char c) { return !isDigit(c) && c != '*'; });
  return kept;
}

}  // namespace

CardType cardTypeOf(std::string_view number) {
  // A star in front or in seventh place marks a masked number. It must branch off here, because
  // the next step removes stars and would leave too few digits.
  if (number.starts_with('*') || (number.size() > 7 && number[6] == '*')) return maskedCardTypeOf(number);

  const std::string digits = replaceAll(digitsAndStars(number), "*", "");
  if (digits.size() < kShortestNumber || digits.size() > kLongestNumber) return CardType::wrongLength;
  // These numbers carry no check digit.
  if (digits.size() == 14 && digits.starts_with('5')) return CardType::fourteenDigitsFrom5;
  return passesLuhn(digits) ? lookUp(digits, false) : CardType::wrongCheckDigit;
}

CardType maskedCardTypeOf(std::string_view number) {
  // Dropped before counting, as it would shift the four leading digits and make the number one too
  // long.
  if (number.starts_with('*')) number.remove_prefix(1);
  const std::string masked = digitsAndStars(number);
  if (masked.size() < kShortestNumber || masked.size() > kLongestMaskedNumber) return CardType::wrongLength;
  return lookUp(masked, true);
}

bool isInJcbRange(std::string_view number) {
  // Works without a check digit. The eight leading characters must be digits, but the length of 16
  // counts whatever follows, stars included.
  return isAllDigits(number.substr(0, 8)) && lookUp(number, false) == CardType::jcb;
}

std::string_view expiryMessage(std::string_view date) {
  const std::size_t length = utf8::length(date);
  if (length != 4 && length != 5) return invalidExpDate;
  // The first two and last two characters are read, so "1227" and "12/27" give the same month and
  // year and the separator is not looked at.
  const int month = leadingInt32(utf8::substring(date, 0, 2));
  const int year = leadingInt32(utf8::substring(date, length - 2));

  const platform::DateTime today = platform::toDateTime(platform::wallTime());
  if (year < today.year % 100) return invalidExpYear;
  // A card is good through its own month. In June 2025, "0525" fails on the month, "0625" passes,
  // and "0126" passes because a later year admits months from 1.
  const int firstValidMonth = year == today.year % 100 ? today.month : 1;
  return month >= firstValidMonth && month <= 12 ? validExpDate : invalidExpMonth;
}

std::optional<Swipe> parseSwipe(std::string_view text) {
  const std::size_t length = utf8::length(text);
  if (length < kShortestTrack) return std::nullopt;

  const bool isTrack1 = length > kLongestTrack2;
  // Skips what stands before the number: "%B" or a bare "B" on track 1, one start character on
  // track 2.
  const std::size_t leadIn = isTrack1 && text.starts_with('%') ? 2 : 1;
  const auto pieces = split(utf8::substring(text, leadIn), isTrack1 ? "^" : "=");
  const std::size_t expiryIndex = isTrack1 ? 2 : 1;
  // Track 1 is number, name, date; track 2 is number, date. The date needs four characters for the
  // two cuts below.
  if (pieces.size() <= expiryIndex || utf8::length(pieces[expiryIndex]) < 4) return std::nullopt;

  const std::string& yearFirst = pieces[expiryIndex];
  return Swipe{.number = digitsAndStars(pieces[0]),
               .holderName = isTrack1 ? pieces[1] : "",
               .expiry = std::string(utf8::substring(yearFirst, 2, 2)).append(utf8::substring(yearFirst, 0, 2))};
}

}  // namespace tessaro::ulmepay

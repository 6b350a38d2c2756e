/*
 * Takes card numbers, expiry dates and service codes out of track 2, masks them for display and
 * checks card dates. Most readers first locate the separator and cut the text around it. The
 * masking functions all end in getMaskedPan or plain stars. Nothing is stored between calls; only
 * cardInDate depends on something outside its arguments, the clock.
 */
#include "tessaro/derarevi/model/card_data.h"

#include <tuple>

#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/card_scheme.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi {
namespace {

constexpr auto kNotFound = std::string_view::npos;
constexpr std::size_t kShortestStrippedPan = 5;
constexpr std::size_t kLastDigitsShown = 4;
constexpr std::size_t kEarliestSeparator = 12;
constexpr std::size_t kExpiryLength = 4;
constexpr std::size_t kServiceCodeLength = 3;

std::string stars(std::size_t count) { return std::string(count, '*'); }

// An equals sign wins wherever it stands; "d" or "D" counts only if there is none.
std::size_t findSeparator(std::string_view track2) {
  const auto equalsSign = track2.find('=');
  return equalsSign != kNotFound ? equalsSign : track2.find_first_of("dD");
}

// Takes the text after the separator. "251" is too short for an expiry and becomes "****",
// separator included. "2512201" becomes "=2512***". With five or six characters, only "=" and the
// expiry are returned.
std::string maskAfterSeparator(std::string_view rest) {
  if (rest.size() < kExpiryLength) return stars(1 + rest.size());
  const bool hasServiceCode = rest.size() >= kExpiryLength + kServiceCodeLength;
  return "=" + std::string(rest.substr(0, kExpiryLength)) + stars(hasServiceCode ? rest.size() - kExpiryLength : 0);
}

std::optional<platform::DateTime> readYymmdd(std::string_view text) {
  constexpr int kFirstYearOfLastCentury = 50;
  if (text.size() != 6 || !isAllDigits(text)) return std::nullopt;
  const int year = leadingInt32(text.substr(0, 2));
  // Two-digit years below 50 belong to this century: 49 is 2049 and 50 is 1950.
  const platform::DateTime date{.year = year + (year < kFirstYearOfLastCentury ? 2000 : 1900),
                                .month = leadingInt32(text.substr(2, 2)),
                                .day = leadingInt32(text.substr(4, 2))};
  // The converted time is thrown away; the call only tests whether the date can be converted.
  if (!platform::toWallTime(date, platform::Zone::utc)) return std::nullopt;
  return date;
}

}  // namespace

namespace TransactionUtils {

// The lower limit wins over the padding: "1234FF" becomes "1234F".
std::string stripFPaddingFromPan(std::string_view pan) {
  while (pan.size() > kShortestStrippedPan && (pan.back() == 'F' || pan.back() == 'f')) pan.remove_suffix(1);
  return std::string(pan);
}

OptionalText getMaskedPan(OptionalTextView pan, std::size_t beginningIndex) {
  if (!hasText(pan)) return std::nullopt;
  std::string masked = stripFPaddingFromPan(*pan);
  // The first test must come first, because the subtraction is unsigned and would wrap round for
  // fewer than four characters.
  if (masked.size() < kLastDigitsShown || masked.size() - kLastDigitsShown < beginningIndex)
    return stars(masked.size());
  // For 16 characters with 6 shown at the start, 16 - 4 - 6 = 6 are starred, so the length stays
  // the same.
  const std::size_t hidden = masked.size() - kLastDigitsShown - beginningIndex;
  return masked.replace(beginningIndex, hidden, hidden, '*');
}

OptionalText getPanFromTrack2(OptionalTextView track2) {
  const auto separator = findSeparator(orEmpty(track2));
  // Absent track data reads as empty and leaves here, which makes the dereferences below valid.
  if (separator == kNotFound) return std::nullopt;
  std::string_view pan = track2->substr(0, separator);
  const bool isTextForm = (*track2)[separator] == '=';
  // Only the text form has a start sentinel; whatever stands before it is dropped as well.
  if (const auto sentinel = pan.find(';'); isTextForm && sentinel != kNotFound) pan.remove_prefix(sentinel + 1);
  if (pan.empty()) return std::nullopt;
  return isTextForm ? std::string(pan) : toUpper(pan);
}

OptionalText getMaskedPanFromTrack2(OptionalTextView track2, std::size_t beginningIndex) {
  return getMaskedPan(getPanFromTrack2(track2), beginningIndex);
}

OptionalText getMaskedTrack2Data(OptionalTextView track2) {
  if (!track2) return std::nullopt;
  const std::string text = toLower(*track2);
  const auto separator = text.find('=');
  const auto firstDigit = text.find_first_of("0123456789");
  // Only "=" is accepted here, so the hexadecimal form is starred entirely. The last test also
  // covers a text without digits, as "not found" is greater than any position.
  if (separator == kNotFound || separator < kEarliestSeparator || firstDigit > separator) return stars(text.size());
  // The first digit lies before the separator at this point, so the number isn't empty and
  // getMaskedPan returns a value.
  return *getMaskedPan(text.substr(firstDigit, separator - firstDigit), kIinLength) +
         maskAfterSeparator(text.substr(separator + 1));
}

std::ptrdiff_t indexOfAny(OptionalTextView text, OptionalTextView searchChars) {
  const auto index = orEmpty(text).find_first_of(orEmpty(searchChars));
  return index == kNotFound ? -1 : static_cast<std::ptrdiff_t>(index);
}

}  // namespace TransactionUtils

namespace Utils {

OptionalText expiryDateFromTrack2(std::string_view track2) {
  const auto separator = findSeparator(track2);
  if (separator == kNotFound) return std::nullopt;
  return OptionalText(slice(track2, separator + 1, kExpiryLength));
}

Result<> cardInDate(std::string_view expiryDate, OptionalTextView startDate) {
  const auto today = platform::toDateTime(platform::wallTime());
  // An expiry of YYMM gets a day only so that it can be parsed: "2512" is read as 1 December 2025.
  // The comparison below ignores the day, so the card holds through that month.
  const auto expiry = readYymmdd(std::string(expiryDate) + (expiryDate.size() == kExpiryLength ? "01" : ""));
  if (!expiry) return failWith(LibraryError::expiryDateInvalid);
  if (std::tie(expiry->year, expiry->month) < std::tie(today.year, today.month)) {
    return failWith(LibraryError::cardExpired);
  }
  if (!hasText(startDate)) return {};

  const auto start = readYymmdd(*startDate);
  if (!start) return failWith(LibraryError::startDateInvalid);
  // Here the day counts, and a card whose start date is today is accepted.
  if (std::tie(start->year, start->month, start->day) > std::tie(today.year, today.month, today.day)) {
    return failWith(LibraryError::cardNotYetValid);
  }
  return {};
}

bool isMagstripeCard(std::string_view track2) {
  const auto separator = track2.find('=');
  // Without "=" no service code is looked for and the card counts as magstripe, even if the track
  // is in the hexadecimal form.
  if (separator == kNotFound) return true;
  // Skips the four expiry digits to reach the first digit of the service code. In "=2512201" that
  // is "2", which marks a chip card, so the result is false.
  const auto technology = slice(track2, separator + 1 + kExpiryLength, 1);
  return technology != "2" && technology != "6";
}

}  // namespace Utils

}  // namespace tessaro::derarevi

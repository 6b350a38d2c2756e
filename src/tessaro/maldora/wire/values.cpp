/*
 * Converts amounts, dates and card fields by working on their text. Amounts pass through
 * cleanRezariAmount before they are formatted or subtracted, so stray characters are dropped and
 * logged, not refused. centsOf is strict instead and gives nothing for text it cannot read
 * exactly.
 */
#include "tessaro/maldora/wire/values.h"

#include <cstdlib>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/maldora/log.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::maldora {
namespace {

constexpr std::size_t kDecimals = 2;
constexpr std::size_t kExpiryDateSize = 4;

std::string rearranged(std::string_view dateTime, std::string_view pattern) {
  // In UTC, where no time of day is skipped by a change of the clocks.
  const auto time = platform::parseDate(dateTime, "yyMMddHHmmss", platform::Zone::utc);
  return time ? platform::formatDate(*time, pattern, platform::Zone::utc) : "";
}

}  // namespace

OptionalText centsOf(std::string_view amount) {
  if (amount.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  const auto parts = split(amount, ".");
  if (parts.size() == 1) return parts.front();
  if (parts.size() > 2) return std::nullopt;
  const std::string decimals = padRight(parts.back(), kDecimals, '0');
  // Digits past the second decimal must be zeros: "12.500" gives "1250", but "12.345" gives
  // nothing, as cutting it would change the amount.
  if (decimals.find_first_not_of('0', kDecimals) != std::string::npos) return std::nullopt;
  return parts.front() + decimals.substr(0, kDecimals);
}

std::string cleanRezariAmount(std::string_view text) {
  std::string kept;
  for (const char32_t character : utf8::decode(text)) {
    if (character >= U'0' && character <= U'?') {
      kept += static_cast<char>(character);
    } else {
      logLine("Stripping out non-printable character: {:x}", static_cast<std::uint32_t>(character));
    }
  }
  return kept;
}

std::string convertRezariAmount(std::string_view cents) {
  // Three digits are the least that leave one before the point: "5" becomes "005" and then "0.05",
  // and an empty text gives "0.00".
  std::string amount = padLeft(cleanRezariAmount(cents), kDecimals + 1, '0');
  return amount.insert(amount.size() - kDecimals, ".");
}

std::string calculateRezariTipAmount(std::string_view total, std::string_view fromOriginalAmount) {
  // Cleaning drops a decimal point, so "12.50" counts as 1250 cents. With an original amount of
  // "1000" the tip is 250, written as "2.50".
  const auto tip = leadingInteger(cleanRezariAmount(total)) - leadingInteger(cleanRezariAmount(fromOriginalAmount));
  return convertRezariAmount(std::to_string(std::abs(tip)));
}

std::string convertRezariDateTimeToDate(std::string_view text) { return rearranged(text, "yyyy-MM-dd"); }
std::string convertRezariDateTimeToTime(std::string_view text) { return rearranged(text, "HH:mm:ss"); }

std::string getExpdateFromField(std::string_view field) {
  if (utf8::length(field) < kExpiryDateSize) return {};
  return std::string(utf8::substring(field, 0, kExpiryDateSize));
}

std::string getServiceCodeFromField(std::string_view field) {
  // The rest of the field after the four characters of the date: "2512201" gives "201".
  return std::string(utf8::substring(field, kExpiryDateSize));
}

std::string withoutControlBytes(std::string text) {
  // The byte is taken as unsigned because a signed char above 0x7F would be negative and count as
  // a control byte, which would destroy UTF-8 letters.
  std::erase_if(text, [](unsigned char byte) { return byte < ' '; });
  return text;
}

}  // namespace tessaro::maldora

/*
 * Turns typed card details into stored strings, then judges, measures and formats them on request.
 * Brand, validity and layout are worked out afresh at each call, so there is no cached result to
 * keep in step. For a number, the first two digits pick the brand, and the brand decides length
 * and grouping; a CVV is told its brand by the caller. Expiry checks also read the clock, so the
 * same card can turn invalid as time passes.
 */
#include "tessaro/corvaflint/rest/card_components.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "tessaro/core/checksum.h"
#include "tessaro/core/error.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/platform/documents/regex.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::corvaflint {
namespace {

using enum CFTCardType;

constexpr unsigned kMonthsInYear = 12;
constexpr std::size_t kShortestZip = 5;
constexpr std::size_t kLongestZip = 10;

/// By the first two digits.
struct BrandRange {
  int first;
  int last;
  CFTCardType type;
};
// The ranges do not overlap, so their order has no effect. A new row that overlapped would lose to
// an earlier one, since cardType takes the first match.
constexpr auto kBrandRanges = std::to_array<BrandRange>({
    {40, 49, visa},
    {22, 27, masterCard},
    {51, 55, masterCard},
    {34, 34, amex},
    {37, 37, amex},
    {60, 60, discover},
    {62, 62, discover},
    {64, 65, discover},
    {35, 35, jcb},
    {30, 30, dinersClub},
    {36, 36, dinersClub},
    {38, 39, dinersClub},
});

// Being noreturn, it lets the base methods below end without returning a value.
[[noreturn]] void mustOverride(std::string_view operation) {
  throw Exception{"InternalInconsistency", fmt::format("You must override {} in a subclass", operation)};
}

std::string digitsOf(std::string_view text) {
  std::string digits(text);
  std::erase_if(digits, [](char c) { return !isDigit(c); });
  return digits;
}

/// Whether a group is complete after so many digits.
bool endsGroup(CFTCardType type, std::size_t digits) {
  // Zero divides evenly too, so without this line a space would come before the first digit.
  if (digits == 0) return false;
  if (type != amex) return digits % 4 == 0;
  // Groups of 4, 6 and 5.
  const std::size_t position = digits % 15;
  return position == 4 || position == 10 || position == 0;
}

std::size_t cvvLength(CFTCardType type) { return type == amex ? 4 : 3; }

CFTCardExpiry parseExpiry(std::string_view text) {
  // Built on first use and never destroyed. The month takes up to two digits greedily, so "123"
  // splits into "12" and "3".
  static const auto& pattern = *new platform::Regex(R"(^(\d{1,2})?[\s/]*(\d{1,4})?)");
  auto groups = pattern.find(text).value_or(platform::RegexMatch{}).groups;
  // Makes groups 1 and 2 exist even after no match, when both read as empty.
  groups.resize(3);
  return {groups[1], groups[2]};
}

}  // namespace

std::string CFTCardComponent::string() const { mustOverride("string"); }
bool CFTCardComponent::isValid() const { mustOverride("isValid"); }
bool CFTCardComponent::isPartiallyValid() const { mustOverride("isPartiallyValid"); }

CFTCardNumber::CFTCardNumber(std::string_view text) : number_(digitsOf(text)) {}

CFTCardType CFTCardNumber::cardType() const {
  // A single digit names no brand yet: "4" gives 4, which is in no range, while "42" gives 42 and
  // so visa.
  const int prefix = leadingInt32(number_.substr(0, 2));
  for (const BrandRange& range : kBrandRanges) {
    if (prefix >= range.first && prefix <= range.last) return range.type;
  }
  return unknown;
}

std::size_t CFTCardNumber::lengthForCardType() const {
  switch (cardType()) {
    case amex:
      return 15;
    case dinersClub:
      return 14;
    default:
      return 16;
  }
}

std::optional<std::string> CFTCardNumber::first6() const { return firstCharacters(number_, 6); }
std::optional<std::string> CFTCardNumber::last4() const { return lastCharacters(number_, 4); }
std::optional<std::string> CFTCardNumber::lastGroup() const {
  return lastCharacters(number_, cardType() == amex ? 5 : 4);
}

std::string CFTCardNumber::formattedString() const {
  const CFTCardType type = cardType();
  std::string text;
  for (std::size_t i = 0; i < number_.size(); ++i) {
    // The space goes in before the next digit and not after a full group, so "4242" stays bare and
    // "42424" becomes "4242 4".
    if (endsGroup(type, i)) text += ' ';
    text += number_[i];
  }
  return text;
}

std::string CFTCardNumber::formattedStringWithTrail() const {
  const CFTCardType type = cardType();
  // A complete number needs no trailing space: 4 visa digits end with one, 16 do not. For amex,
  // digits beyond 15 still count as complete.
  const bool isComplete = type == amex ? number_.size() >= lengthForCardType() : isValidLength();
  return !isComplete && endsGroup(type, number_.size()) ? formattedString() + ' ' : formattedString();
}

bool CFTCardNumber::isValidLuhn() const { return passesLuhn(number_); }

CFTCardExpiry::CFTCardExpiry(std::string_view text) : CFTCardExpiry(parseExpiry(text)) {}

// Padding gives the month the two digits that isValidLength asks for: "5" becomes "05", while "1"
// waits because 10 to 12 are still possible.
CFTCardExpiry::CFTCardExpiry(std::string_view month, std::string_view year) : month_(month), year_(year) {
  // A second digit can follow only 0 and 1.
  if (month_.size() == 1 && month_ != "0" && month_ != "1") month_.insert(0, "0");
}

unsigned CFTCardExpiry::month() const { return static_cast<unsigned>(leadingInt32(month_)); }

unsigned CFTCardExpiry::year() const {
  // Two digits alone get the current century in front: in a year 20xx, "27" reads as 2027, but
  // "202" stays 202.
  const std::string century = year_.size() == 2 ? platform::formatDate(platform::wallTime(), "yyyy").substr(0, 2) : "";
  return static_cast<unsigned>(leadingInt32(century + year_));
}

std::string CFTCardExpiry::formattedString() const { return year_.empty() ? month_ : month_ + '/' + year_; }

std::string CFTCardExpiry::formattedStringWithTrail() const {
  return month_.size() == 2 && year_.empty() ? month_ + '/' : formattedString();
}

bool CFTCardExpiry::isValidLength() const { return month_.size() == 2 && (year_.size() == 2 || year_.size() == 4); }

bool CFTCardExpiry::isValidDate() const {
  return month() >= 1 && month() <= kMonthsInYear && isValidWithDate(platform::wallTime());
}

bool CFTCardExpiry::isValidWithDate(platform::WallTime date) const {
  const platform::DateTime today = platform::toDateTime(date);
  // Pairs compare the year first, so 01/2031 comes after 12/2030. The month's range is not checked
  // here; isValidDate does that before it calls.
  return std::pair(year(), month()) >= std::pair<unsigned, unsigned>(today.year, today.month);
}

bool CFTCardExpiry::isPartiallyValid() const {
  // A month above 12 fails early, but the date is held against the clock only once the length is
  // complete.
  return isValidLength() ? isValidDate() : month() <= kMonthsInYear && year_.size() <= 4;
}

std::optional<platform::WallTime> CFTCardExpiry::expiryDate() const {
  if (month() < 1 || month() > kMonthsInYear) return std::nullopt;
  platform::DateTime date{
      .year = static_cast<int>(year()), .month = static_cast<int>(month()), .hour = 23, .minute = 59};
  // The last day depends on both year and month, 29 for February 2028 for instance, so it is
  // filled in after them.
  date.day =
      static_cast<int>(static_cast<unsigned>((std::chrono::year(date.year) / date.month / std::chrono::last).day()));
  return platform::toWallTime(date);
}

CFTCardCVV::CFTCardCVV(std::string_view text) : cvc_(digitsOf(text)) {}
bool CFTCardCVV::isValidWithType(CFTCardType type) const { return cvc_.size() == cvvLength(type); }
bool CFTCardCVV::isPartiallyValidWithType(CFTCardType type) const { return cvc_.size() <= cvvLength(type); }

// Characters are counted, not bytes, and their kind is not checked. An absent zip reads as empty,
// so it fails here yet passes the partial check.
bool CFTCardZip::isValid() const { return utf8::length(string()) >= kShortestZip; }
bool CFTCardZip::isPartiallyValid() const { return utf8::length(string()) <= kLongestZip; }

Bytes dataFromHexString(std::string_view text) {
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::string pair(text.substr(i, 2));
    // Parsing stops at the first character that is not hexadecimal: "1F2" gives 31 and 2, "4G"
    // gives 4, and "zz" gives 0.
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
  }
  return bytes;
}

std::optional<std::string> firstCharacters(std::string_view text, std::size_t count) {
  if (utf8::length(text) < count) return std::nullopt;
  return std::string(utf8::substring(text, 0, count));
}

std::optional<std::string> lastCharacters(std::string_view text, std::size_t count) {
  const std::size_t length = utf8::length(text);
  // Returning here also keeps length - count from wrapping around below zero.
  if (length < count) return std::nullopt;
  return std::string(utf8::substring(text, length - count));
}

}  // namespace tessaro::corvaflint

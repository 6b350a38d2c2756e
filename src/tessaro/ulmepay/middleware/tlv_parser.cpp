/*
 * Turns the hexadecimal text of a reader's reply into tags, and the tags into fields of a gateway
 * request. parseTag walks the text object by object, sizing a tag by the table first and by its
 * bits otherwise. getStartTransDict then works out the entry mode and writes the keyed, swiped or
 * chip fields. Nothing is stored here, but parsing writes the shared fallback mode, and the entry
 * mode depends on the tip-adjust setting.
 */
#include "tessaro/ulmepay/middleware/tlv_parser.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/documents/json.h"
#include "tessaro/ulmepay/middleware/conversions.h"

namespace tessaro::ulmepay {
namespace {

using namespace TenderStationCastleTLVParser;

/// One-byte, two-byte and proprietary tags, each between blanks.
constexpr std::string_view kKnownTags =
    " 42 4F 50 52 56 57 5A 5D 61 62 6F 70 71 72 73 77 80 81 82 83 84 86 87 88 89 8C 8D 8E 8F 90 91 92 93 94 95 97 99"
    " 9A 9B 9C 9D"
    " 5F20 5F24 5F25 5F28 5F2A 5F2D 5F30 5F34 9F01 9F02 9F03 9F06 9F07 9F09 9F0D 9F0E 9F0F 9F10 9F11 9F12 9F15 9F1A"
    " 9F1C 9F1D 9F1E 9F21 9F26 9F27 9F33 9F34 9F35 9F36 9F37 9F39 9F40 9F41 9F45 9F4C 9F4E 9F53 9F6E 9F7C 9F70 9F71"
    " DF28 DF29 DFE1 DFE2 DF78 DF79 DF01 9F5F 9F7F 9F7D"
    " DFAE01 DFAE02 DFAE03 DFAE04 DFAE05 DFAE06 DFAE10 DFAE11 DFAE12 DFAE57 DFAE5A DFAE61 DFBE01 DFBE02 DFBE03 DFBE04"
    " DFBE05 DFBE06 DFBE07 DFBE08 DFBE09 DFBE0A DFBE0B DFBE0C DFBE10 DFBE11 DFBE12 DFBE13 DFBE14 DFBE1A DFBE21 DFBE22"
    " DFBE23 DFBE24 DFBE25 DFBE26 DFBE27 DFBE28 DFBE29 DFBE2A DFBE2B DFBE2C DFC101 DFC179 DFC201 DFC279 DFCF51 DF8120"
    " DF8121 DF8122 DFAE36 DFAE37 DFAE38 ";

constexpr std::string_view kEntryMode = "9F39";
constexpr std::string_view kFallbackEntry = "80";
constexpr std::string_view kCardData = "DFAE02";
constexpr std::string_view kKeySerialNumber = "DFAE03";

/// In digits. Nothing if the text does not begin with a tag of the tables.
std::optional<std::size_t> knownTagSize(std::string_view hex) {
  // No tag in the table begins another, so the order of the sizes does not matter: "9F390107"
  // fails as "9F" and is found as "9F39".
  for (const std::size_t size : {2, 4, 6}) {
    const auto tag = slice(hex, 0, size);
    // The blanks around the tag stop a match inside a longer entry, such as "AE" in "DFAE01".
    if (tag && !contains(*tag, " ") && contains(kKnownTags, fmt::format(" {} ", *tag))) return size;
  }
  return std::nullopt;
}

/// In digits, as BER has it, except that the reader's own tags always take three bytes.
std::size_t unknownTagSize(std::string_view hex) {
  const auto byteAt = [hex](std::size_t digit) { return convertHexToInt(slice(hex, digit, 2).value_or("")); };
  if (byteAt(0) == 0xDF) return 6;
  std::size_t size = 2;
  // Five low bits all set mean that more tag bytes follow, and each of those announces another by
  // its top bit: for 9F8101 the size grows from 2 to 4 at 81, and 01 ends it at 6.
  for (bool more = (byteAt(0) & 0x1F) == 0x1F; more; size += 2) more = (byteAt(size) & 0x80) != 0;
  return size;
}

void setKeyedCard(const Tags& tags, FormRequest& request) {
  const Tags card{{"k", std::string(fieldOf(tags, kKeySerialNumber))},
                  {"p", "c"},
                  {"t", std::string(fieldOf(tags, kCardData))},
                  {"o", "tlvkeyed"}};
  request["card"] = "enc://" + encodeUrlString(toJson(card));
  request["entryMode"] = "manual";
  const std::string_view expiry = fieldOf(tags, "5F24");
  // Drops the last two digits, so 251231 becomes 2512. The max keeps the subtraction from wrapping
  // round when the value has fewer than two digits.
  request["expir"] = expiry.substr(0, std::max<std::size_t>(expiry.size(), 2) - 2);
  if (!tags.contains("5F24")) request.erase("expir");
}

// The gateway expects "c":"p" here, and "p":"c" for a keyed card.
void setSwipedCard(const Tags& tags, FormRequest& request) {
  const std::string data(fieldOf(tags, kCardData));
  if (data.empty()) return;
  request["magstripe"] =
      "enc://" + toJson({{"k", std::string(fieldOf(tags, kKeySerialNumber))}, {"c", "p"}, {"t", data}});
}

std::string_view usualEntryMode(StartTransType type) {
  if (type == StartTransType::chip) return "95";
  if (type == StartTransType::contactlessChip) return "7";
  return type == StartTransType::contactlessStripe ? "91" : "90";
}

/// With no zero before the point: ".50".
std::string decimalAmount(std::string_view digits) {
  // 000000001250 is cut to 1250 and becomes 12.50; 000000000005 is padded to 05 and becomes .05.
  // If all digits are zero, nothing is left to cut from, and the padding yields .00.
  std::string amount = padLeft(digits.substr(std::min(digits.find_first_not_of('0'), digits.size())), 2, '0');
  return amount.insert(amount.size() - 2, ".");
}

}  // namespace

std::string toJson(const Tags& tags) { return platform::toJson(Value::Map(tags.begin(), tags.end())); }

bool isEncrypted(const Tags& tags, bool isKeyed) {
  const std::string_view serialNumber = fieldOf(tags, kKeySerialNumber);
  // The answer is no when the tag is there but empty or twenty zeros; a missing tag counts as yes.
  // On a no, getStartTransDict writes no card field.
  return !isKeyed || !tags.contains(kKeySerialNumber) ||
         !(serialNumber.empty() || serialNumber == std::string(20, '0'));
}

std::optional<Tags> TenderStationCastleTLVParser::parseTag(std::string_view hex) {
  Tags tags;
  while (!hex.empty()) {
    const auto knownSize = knownTagSize(hex);
    const std::size_t tagSize = knownSize ? *knownSize : unknownTagSize(hex);
    const auto length = slice(hex, tagSize, 2);
    // The length counts bytes, and each takes two digits: in 9F390107 the length 01 gives the
    // value 07. A length of 81 means 129 bytes here, not a longer length field.
    const auto value = length ? slice(hex, tagSize + 2, 2 * std::size_t{intFromHexString(*length)}) : std::nullopt;
    // A fallback mode set by an earlier 9F39 in the same text stays set, although no tags are
    // returned.
    if (!value) return std::nullopt;
    const std::string tag(hex.substr(0, tagSize));
    hex.remove_prefix(tagSize + 2 + value->size());

    // Only a one-byte tag is kept when it is empty.
    if (!knownSize || (value->empty() && tagSize > 2)) continue;
    // A repeated tag keeps its last value. A template such as 70 or 77 is stored whole, without a
    // look at the tags inside.
    tags[tag] = tag == "50" || tag == "5F20" ? *convertHexToString(*value) : std::string(*value);
    if (tag != kEntryMode) continue;
    TenderStationFallBackSingleton::sharedManager().with(
        [&](auto& state) { state.fallbackMode = value == kFallbackEntry; });
  }
  return tags;
}

Tags TenderStationCastleTLVParser::getStartTransDict(Tags tags, StartTransType type, FormRequest& request) {
  // Joined before iccdata is written, so that the chip data carries the combined value too.
  if (!fieldOf(tags, "DFAE04").empty() && !fieldOf(tags, "DFAE05").empty())
    tags["99"] = tags["DFAE04"] + tags["DFAE05"];

  // The form sale works out the entry mode of a fallback itself.
  const std::string_view entryMode = fieldOf(tags, kEntryMode);
  if (entryMode != kFallbackEntry)
    request["entryMode"] = getEntryMode(entryMode.empty() ? usualEntryMode(type) : entryMode);

  if (type == StartTransType::keyed) {
    debugLog("manually key transaction performed");
    // Has to come after the general entry mode above, which setKeyedCard replaces with "manual".
    if (isEncrypted(tags, true)) setKeyedCard(tags, request);
  } else if (type == StartTransType::swipe) {
    debugLog("MSR transaction performed");
    setSwipedCard(tags, request);
  } else {
    debugLog(type == StartTransType::chip ? "EMV dip transaction performed" : "NFC transaction performed");
    request["iccdata"] = toJson(tags);
  }
  if (const std::string_view amount = fieldOf(tags, "9F02"); !amount.empty()) request["amount"] = decimalAmount(amount);
  return tags;
}

std::string TenderStationCastleTLVParser::getEntryMode(std::string_view value) {
  // The digits are read as a decimal number, so 05 is 5 and gives "icc", or "icc,tipadjust" with
  // tip adjust on. An unmatched code stays a plain "unknown".
  const int code = leadingInt32(value);
  std::string mode;
  if (code == 1 || code == 2 || code == 80 || code == 90) mode = "swipe";
  if (code == 5 || code == 95) mode = "icc";
  if (code == 7) mode = "contactlessicc";
  if (code == 91) mode = "contactless";
  if (mode.empty()) return "unknown";
  return TenderStationMiddlewareSettings::getInstance().get().isTipAdjustEnable ? mode + ",tipadjust" : mode;
}

std::uint32_t TenderStationCastleTLVParser::intFromHexString(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of('#'), text.size()));
  return convertHexToInt(text.starts_with("0x") ? text.substr(2) : text);
}

std::string TenderStationCastleTLVParser::encodeUrlString(std::string_view text) { return percentEncode(text); }

}  // namespace tessaro::ulmepay

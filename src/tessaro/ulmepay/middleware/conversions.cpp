/*
 * Converts between bytes, hexadecimal text and amounts for the command builders. The functions
 * keep no state, and most take malformed text as far as it can be read instead of failing, so
 * callers must check ranges and lengths themselves.
 */
#include "tessaro/ulmepay/middleware/conversions.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"

namespace tessaro::ulmepay {
namespace {

// Reading stops at the first character that is not a hexadecimal digit: "1G" gives 1 and "G1"
// gives 0.
std::uint32_t leadingHex(std::string_view text) {
  std::uint32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return result.ec == std::errc::result_out_of_range ? std::numeric_limits<std::uint32_t>::max() : value;
}

}  // namespace

std::uint32_t convertHexToInt(std::string_view text) {
  return leadingHex(text.substr(std::min(text.find_first_not_of('#'), text.size())));
}

std::optional<std::string> convertHexToString(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  return utf8::fromLatin1(convertHexStringToByteData(hex));
}

std::string convertStringToHex(std::string_view text) { return toHexUpper(asBytes(text)); }

std::string convertByteArrayToHexString(ByteView bytes) { return toHexLower(bytes); }

std::string convertDecimalToHex(std::int32_t value) { return fmt::format("{:02x}", static_cast<std::uint32_t>(value)); }

Bytes convertHexStringToByteData(std::string_view hex) {
  Bytes bytes;
  // The pairs are taken from the left, so "ABC" gives AB 0C.
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(leadingHex(hex.substr(i, 2))));
  return bytes;
}

std::string stripOutAmntSign(std::string_view amount) { return replaceAll(replaceAll(amount, "$", ""), ",", ""); }

// 300 gives 012c, while 512 is a multiple of 256 and gives 0002.
std::string calculateOffsetCount(std::int32_t offset) {
  return padLeft(convertDecimalToHex(offset % 256 == 0 ? offset / 256 : offset), 4, '0');
}

// "12.5" becomes 12 and 50, padded to 000000001250; "12.345" ends in 1234. Signs and separators
// must be removed before.
std::string convertAmntToHex(std::string_view amount) {
  const std::size_t point = std::min(amount.find('.'), amount.size());
  const std::string fraction = padRight(amount.substr(std::min(point + 1, amount.size()), 2), 2, '0');
  return padLeft(std::string(amount.substr(0, point)) + replaceAll(fraction, ".", ""), 12, '0');
}

// The value 5 with two digits gives 00000101.
std::string toBinary(std::uint64_t value, std::int32_t hexDigits) {
  return padLeft(fmt::format("{:b}", value), 4 * static_cast<std::size_t>(std::max(hexDigits, 0)), '0');
}

}  // namespace tessaro::ulmepay

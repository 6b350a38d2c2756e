/*
 * Turns bytes into hexadecimal, Base64, percent-encoded text and packed decimal, and reads them
 * back. The hexadecimal and percent encoders both write digits through `appendHex`, and their
 * decoders both read them through `hexPairAt`, so the two notations treat digits alike. A decoder
 * stops at the first thing it cannot read and drops what it has built, so its caller gets the
 * whole result or none. Nothing is kept between calls but constant tables.
 */
#include "tessaro/core/encoding.h"

#include <algorithm>
#include <array>

#include "tessaro/core/text.h"

namespace tessaro {
namespace {

constexpr std::string_view kUpperDigits = "0123456789ABCDEF";
constexpr std::string_view kLowerDigits = "0123456789abcdef";
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The alphabet turned round at compile time: 'A' gives 0 and '/' gives 63. The entries left at -1,
// that of '=' among them, mark bytes that are no Base64 digit.
constexpr auto kBase64Values = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    values[static_cast<std::uint8_t>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

void appendHex(std::string& text, std::uint8_t byte, std::string_view digits) {
  text += digits[byte >> 4];
  text += digits[byte & 0x0F];
}

std::string toHex(ByteView bytes, std::string_view separator, std::string_view digits) {
  std::string text;
  // Counts one separator more than is written: two bytes with ":" reserve 6 for the 5 characters
  // of "0A:FF".
  text.reserve(bytes.size() * (2 + separator.size()));
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) text += separator;
    appendHex(text, byte, digits);
  }
  return text;
}

std::optional<std::uint8_t> hexPairAt(std::string_view text, std::size_t offset) {
  // A pair must lie wholly inside the text, so a lone last digit is refused rather than read as a
  // small number.
  if (offset + 2 > text.size()) return std::nullopt;
  const auto high = hexDigitValue(text[offset]);
  const auto low = hexDigitValue(text[offset + 1]);
  if (!high || !low) return std::nullopt;
  return static_cast<std::uint8_t>(*high << 4 | *low);
}

template <typename Predicate>
std::string percentEncodeIf(std::string_view text, Predicate needsEscape) {
  std::string encoded;
  for (const char c : text) {
    if (needsEscape(c)) {
      encoded += '%';
      appendHex(encoded, static_cast<std::uint8_t>(c), kUpperDigits);
    } else {
      encoded += c;
    }
  }
  return encoded;
}

}  // namespace

std::string toHexUpper(ByteView bytes, std::string_view separator) { return toHex(bytes, separator, kUpperDigits); }

std::string toHexLower(ByteView bytes, std::string_view separator) { return toHex(bytes, separator, kLowerDigits); }

std::optional<std::uint8_t> hexDigitValue(char digit) {
  if (isDigit(digit)) return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return std::nullopt;
}

std::optional<Bytes> fromHex(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  // An odd length leaves a single digit for the last step, which `hexPairAt` refuses: "4D2" fails
  // at offset 2. Empty text gives no bytes, which is a success.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto byte = hexPairAt(text, i);
    if (!byte) return std::nullopt;
    bytes.push_back(*byte);
  }
  return bytes;
}

std::string toBase64(ByteView bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t offset = 0; offset < bytes.size(); offset += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - offset);
    std::uint32_t group = 0;
    // Absent bytes count as zero, so the group is 24 bits wide even at the end of the input.
    for (std::size_t i = 0; i < 3; ++i) group = group << 8 | (i < count ? bytes[offset + i] : 0);
    // `count` bytes fill `count` + 1 digits and the rest is padding. The single byte 0x4D makes
    // the group 0x4D0000, whose first two digits are 19 and 16, so the text is "TQ==".
    for (std::size_t i = 0; i < 4; ++i) text += i <= count ? kBase64Alphabet[group >> (18 - 6 * i) & 0x3F] : '=';
  }
  return text;
}

std::optional<Bytes> fromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two padding signs come off. A third, or one in the middle, stays and fails the table
  // lookup below.
  for (int i = 0; i < 2 && text.ends_with('='); ++i) text.remove_suffix(1);

  Bytes bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (const std::uint8_t character : asBytes(text)) {
    const int value = kBase64Values[character];
    if (value < 0) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    bitCount += 6;
    // A byte leaves as soon as 8 bits wait: after two digits there are 12, so one byte goes and 4
    // bits stay. Bits already used remain above them in `bits`, and the cast cuts them off.
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> bitCount));
    }
  }
  return bytes;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  // Bytes of a multi-byte character are neither letters nor digits here, so "é" becomes "%C3%A9".
  return percentEncodeIf(text, [keep](char c) { return !isLetter(c) && !isDigit(c) && keep.find(c) == keep.npos; });
}

// A "%" in the text passes unchanged unless `escape` holds it, and `percentDecode` would then take
// it for the start of a pair.
std::string percentEncodeOnly(std::string_view text, std::string_view escape) {
  return percentEncodeIf(text, [escape](char c) { return escape.find(c) != escape.npos; });
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    const auto byte = hexPairAt(text, i + 1);
    if (!byte) return std::nullopt;
    decoded += static_cast<char>(*byte);
    // Together with the loop's own step this passes both digits, so decoded output is not decoded
    // again: "%2541" gives "%41".
    i += 2;
  }
  return decoded;
}

std::optional<Bytes> toBcd(std::uint64_t number, std::size_t width) {
  Bytes bytes(width);
  // Fills from the last byte, two digits at a time: 1234 in three bytes gives 0x34, 0x12 and then
  // 0x00.
  for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte, number /= 100) {
    *byte = static_cast<std::uint8_t>((number / 10 % 10) << 4 | number % 10);
  }
  // Digits left over mean that `width` was too small. A width of 0 holds only the number 0.
  if (number != 0) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> fromBcd(ByteView bytes) {
  std::uint64_t number = 0;
  for (const std::uint8_t byte : bytes) {
    const unsigned high = byte >> 4;
    const unsigned low = byte & 0x0F;
    if (high > 9 || low > 9) return std::nullopt;
    // Each byte moves the number up two digits: 0x12 0x34 gives 12, then 12 * 100 + 34 = 1234.
    // Both steps can pass 64 bits, so both are checked.
    if (__builtin_mul_overflow(number, 100U, &number) || __builtin_add_overflow(number, high * 10 + low, &number)) {
      return std::nullopt;
    }
  }
  return number;
}

}  // namespace tessaro

/*
 * Converts between bytes, numbers, and hexadecimal, decimal, binary and Base64 text. The
 * is...String checks guard the number parsing: text that fails them gives 0 or an empty text
 * before any digit is read. Only bytesWithHexString and byteWithHexString throw. Most single-value
 * functions build on one another, so a change to byteWithBytes or hexStringWithInt also alters the
 * text forms that use them.
 */
#include "tessaro/melvo/binary_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/platform/documents/regex.h"

namespace tessaro::melvo {

namespace MPIBinaryUtil {
namespace {

constexpr std::string_view kInvalidArgument = "NSInvalidArgumentException";
constexpr std::size_t kBitsPerByte = 8;

[[noreturn]] void throwOddLength(std::string_view text) {
  throw Exception(kInvalidArgument, fmt::format("hexBinary needs to be even-length: {}", text));
}

// Empty text is refused too, so callers can count on at least one full group.
bool isGroupsOf(std::string_view text, std::size_t groupSize, std::string_view digits) {
  return !text.empty() && text.size() % groupSize == 0 && text.find_first_not_of(digits) == std::string_view::npos;
}

template <typename Number>
Number saturatedValue(std::string_view digits, int base) {
  // from_chars leaves the number untouched when the value does not fit, so the maximum set here
  // becomes the result. It does the same when there are no digits, which is why callers check the
  // text first.
  Number number = std::numeric_limits<Number>::max();
  std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
  return number;
}

}  // namespace

Bytes bytesWithHexString(std::string_view text) {
  // The length is counted in UTF-16 units, not bytes, and is tested first, so an odd text is
  // reported for its length even if it also holds illegal characters.
  if (utf8::utf16Length(text) % 2 != 0) throwOddLength(text);
  auto bytes = fromHex(text);
  if (!bytes) throw Exception(kInvalidArgument, fmt::format("contains illegal character for hexBinary: {}", text));
  return std::move(*bytes);
}

std::uint8_t byteWithHexString(std::string_view text) {
  if (utf8::utf16Length(text) != 2) throwOddLength(text);
  // Two characters that are not hexadecimal digits give 0 here, where bytesWithHexString would
  // throw.
  return byteWithInt(intWithHexString(text));
}

std::uint64_t intWithHexString(std::string_view text, bool isFrankly) {
  if (isFrankly) return isDecimalString(text) ? saturatedValue<std::uint64_t>(text, 10) : 0;
  // Digits must come in pairs: "0FF" gives 0 and "00FF" gives 255. "0100000000" exceeds 32 bits
  // and gives 4294967295, though the return type is wider.
  return isHexString(text) ? saturatedValue<std::uint32_t>(text, 16) : 0;
}

std::uint64_t intWithByte(std::uint8_t byte, bool isFrankly) {
  if (!isFrankly) return byte;
  const unsigned tens = byte >> 4;
  const unsigned ones = byte & 0x0F;
  // 0x42 is read as 4 and 2 and gives 42; 0x4B gives 0, because B is no decimal digit.
  return ones > 9 ? 0 : tens * 10 + ones;
}

// Keeps the low eight bits, so 0x1FF gives 0xFF.
std::uint8_t byteWithInt(std::uint64_t number) { return static_cast<std::uint8_t>(number); }

std::uint8_t byteWithBytes(ByteView bytes, std::size_t index) { return index < bytes.size() ? bytes[index] : 0; }

std::string binaryStringWithByte(std::uint8_t byte) { return fmt::format("{:08b}", byte); }

std::string binaryStringWithBytes(ByteView bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += binaryStringWithByte(byte);
  return text;
}

std::string binaryStringWithBytes(ByteView bytes, std::size_t index) {
  // An index past the end gives "00000000", because byteWithBytes answers 0 for it.
  return binaryStringWithByte(byteWithBytes(bytes, index));
}

// Larger numbers may have an odd count of digits: 256 gives "100", which bytesWithHexString
// refuses.
std::string hexStringWithInt(std::uint64_t number) { return fmt::format("{:02X}", number); }

std::string hexStringWithByte(std::uint8_t byte) { return hexStringWithInt(byte); }

std::string hexStringWithBytes(ByteView bytes) { return toHexUpper(bytes); }

std::string hexStringWithBinaryString(std::string_view text) {
  std::string digits;
  if (!isBinaryString(text)) return digits;
  // isBinaryString has made sure of whole groups of eight, so remove_prefix never runs past the
  // end and each group fits a byte: "0000010111111111" gives "05FF".
  for (; !text.empty(); text.remove_prefix(kBitsPerByte)) {
    digits += hexStringWithByte(saturatedValue<std::uint8_t>(text.substr(0, kBitsPerByte), 2));
  }
  return digits;
}

std::optional<std::string> stringWithBytes(ByteView bytes) { return utf8::fromBytes(bytes); }

bool matchInString(std::string_view text, std::string_view regex) {
  try {
    return platform::Regex(regex).find(text).has_value();
  } catch (const Exception&) {
    return false;  // A malformed pattern matches nothing.
  }
}

bool isHexString(std::string_view text) { return isGroupsOf(text, 2, "0123456789abcdefABCDEF"); }

bool isDecimalString(std::string_view text) { return isGroupsOf(text, 2, "0123456789"); }

bool isBinaryString(std::string_view text) { return isGroupsOf(text, kBitsPerByte, "01"); }

}  // namespace MPIBinaryUtil

namespace MPIBase64Util {

Bytes encodedBase64DataWithData(ByteView bytes) { return toBytes(toBase64(bytes)); }

std::string encodedBase64StringWithData(ByteView bytes) { return toBase64(bytes); }

std::optional<std::string> urlEncodedStringWithData(ByteView bytes) {
  constexpr std::string_view kAllowedInUrl = "-._~!$&'()*+,/:;=?@";
  if (!utf8::isValid(asText(bytes))) return std::nullopt;
  return percentEncode(asText(bytes), kAllowedInUrl);
}

std::optional<Bytes> decodeBase64DataWithString(std::string_view text) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr std::string_view kSkipped = "=\t\n\f\r ";
  constexpr int kDigitBits = 6;
  Bytes bytes;
  unsigned bits = 0;
  int bitCount = 0;
  for (const char character : text) {
    // Six waiting bits mean that the group has had one digit, too little for a byte, so "=" cannot
    // close it. After two or three digits four or two bits wait, and "=" is merely skipped.
    const bool groupHasOneDigit = bitCount == kDigitBits;
    if (character == '=' && groupHasOneDigit) return std::nullopt;
    if (kSkipped.find(character) != std::string_view::npos) continue;
    const std::size_t digit = kAlphabet.find(character);
    if (digit == std::string_view::npos) return std::nullopt;
    bits = bits << kDigitBits | static_cast<unsigned>(digit);
    bitCount += kDigitBits;
    if (bitCount >= 8) {
      bitCount -= 8;
      // For "TQ" the digits 19 and 16 make 1232; four of the twelve bits stay behind and 1232 >> 4
      // is 77, the letter M. The cast drops bits of earlier bytes, which are still in the number.
      // Bits left at the end of the text are dropped.
      bytes.push_back(static_cast<std::uint8_t>(bits >> bitCount));
    }
  }
  return bytes;
}

}  // namespace MPIBase64Util

}  // namespace tessaro::melvo

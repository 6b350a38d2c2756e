/*
 * Converts between bytes, hexadecimal text and numbers, and pads hexadecimal text to blocks. Bad
 * input yields a substitute value instead of an error, so a caller that must tell it from real
 * zeros has to check beforehand. Bytes are read from text by `readPairs`, and the block paddings
 * are built by `filledToNextBlock`. Sizes in the padding code are partly in bytes and partly in
 * characters, two to a byte.
 */
#include "tessaro/navok/transport/conversions.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"

namespace tessaro::navok {
namespace {

// In bytes, though `appendPadding` compares it with a count of characters.
constexpr std::size_t kBlockSize = 8;

Bytes readPairs(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const auto high = hexDigitValue(text[i]);
    const auto low = hexDigitValue(text[i + 1]);
    // One bad digit spoils its whole pair: "4G" reads as 00, not 40.
    bytes.push_back(high && low ? *high << 4 | *low : 0);
  }
  return bytes;
}

/// From 1 to 8.
std::size_t bytesToNextBlock(std::string_view text) { return kBlockSize - text.size() / 2 % kBlockSize; }

// Adds `filler` once for each missing byte, so it must be two digits long for the result to end on
// a block. "1122" is 2 bytes and gets 6 fillers.
std::string filledToNextBlock(std::string_view text, std::string_view filler) {
  std::string filled(text);
  for (std::size_t i = bytesToNextBlock(text); i > 0; --i) filled += filler;
  return filled;
}

}  // namespace

// "ABC" becomes "0ABC" and reads as 0A BC; without the zero, `readPairs` would drop the C.
Bytes hexStringToBytes(std::string_view text) { return readPairs(padLeft(text, text.size() + text.size() % 2, '0')); }

std::uint8_t hexStringToUnsignedChar(std::string_view text) {
  const Bytes bytes = hexStringToBytes(text);
  return bytes.empty() ? 0 : bytes.front();
}

std::int32_t hexStringToInt(std::string_view text) {
  std::uint64_t number = 0;
  for (const char character : text) {
    const auto digit = hexDigitValue(character);
    if (!digit) break;
    number = number << 4 | *digit;
    // Testing after each digit keeps the 64-bit number from overflowing. "100000000" stops here
    // with -1, and "FFFFFFFF" passes but becomes -1 in the cast below.
    if (number > std::numeric_limits<std::uint32_t>::max()) return -1;
  }
  return static_cast<std::int32_t>(number);
}

std::string nsDataToHexString(ByteView bytes) { return toHexUpper(bytes); }

std::string asciiStringToHexString(std::string_view text) {
  Bytes codes;
  for (const char32_t character : utf8::decode(text)) codes.push_back(character <= 0xFF ? character : U'?');
  return toHexUpper(codes);
}

std::string hexStringToAscii(std::string_view text) { return utf8::fromLatin1(readPairs(text)); }

Bytes convertIntTo2ByteData(int value) { return ByteWriter{}.u16be(static_cast<std::uint16_t>(value)).take(); }

std::string convertIntTo2ByteString(int value) { return toHexUpper(convertIntTo2ByteData(value)); }

std::string convertIntToByteString_OneDigitToOneByte(std::string_view digits) {
  std::string text;
  for (const char digit : digits) {
    text += '0';
    text += isDigit(digit) ? digit : '0';
  }
  return text;
}

std::vector<std::string> splitHexStringIntoXbyteArray(std::string_view text, int splitSize) {
  // A byte takes two digits, so size 2 cuts "AABBCC" into "AABB" and "CC". Empty text can make the
  // step 0, but then the loop does not run.
  const std::size_t step = splitSize < 1 ? text.size() : 2 * static_cast<std::size_t>(splitSize);
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start < text.size(); start += step) pieces.emplace_back(text.substr(start, step));
  return pieces;
}

std::uint8_t convertBitStringToUnsignedChar(std::string_view bits) {
  std::uint8_t byte = 0;
  for (std::size_t i = 0; i < 8 && i < bits.size(); ++i) {
    // The first character is the highest bit, so "1" alone gives 0x80.
    if (bits[i] == '1') byte |= 0x80 >> i;
  }
  return byte;
}

int indexOf(std::string_view search, std::string_view originalString) {
  if (!isContainString(originalString, search)) return -1;
  // `find` counts bytes, so the characters before the match are counted instead: "1" in "é1" is at
  // 1, not 2.
  return static_cast<int>(utf8::length(originalString.substr(0, originalString.find(search))));
}

bool isContainString(std::string_view text, std::string_view search) {
  return !search.empty() && contains(text, search);
}

int countOccurencesOfString(std::string_view text, std::string_view search) {
  // Cutting at n occurrences leaves n + 1 pieces.
  return search.empty() ? 0 : static_cast<int>(split(text, search).size() - 1);
}

bool isNumeric(std::string_view text) {
  return std::ranges::all_of(text, [](char character) { return isDigit(character) || character == '.'; });
}

bool isValidSubstringRange(int length, int fromIdx, int subLength) {
  // The sum is made in 64 bits so that it cannot overflow. An empty range at the very end, such as
  // 5 + 0 of 5, is refused.
  return std::int64_t{fromIdx} + subLength <= length && fromIdx < length;
}

std::vector<std::string> getNoDuplicatedValueArray(const std::vector<std::string>& values) {
  std::vector<std::string> distinct;
  for (const auto& value : values) {
    if (std::ranges::find(distinct, value) == distinct.end()) distinct.push_back(value);
  }
  return distinct;
}

std::string insertStringAtPosition(std::string_view text, std::string_view insertString, std::size_t index) {
  if (text.empty()) return {};
  return fmt::format("{}{}{}", utf8::substring(text, 0, index), insertString, utf8::substring(text, index));
}

std::string appendZeroPadding(std::string_view text) { return filledToNextBlock(text, "00"); }

std::string appendPKCS7Padding(std::string_view text) {
  // The count is at most 8, so its decimal digits are also its hexadecimal ones. "1122" gets "06"
  // six times.
  return filledToNextBlock(text, fmt::format("{:02}", bytesToNextBlock(text)));
}

std::string appendPadding(std::string_view text, std::string_view paddingString) {
  // 8 characters are only 4 bytes but stay as they are, while 12 characters, or 6 bytes, get two
  // fillers.
  return text.size() % kBlockSize == 0 ? std::string(text) : filledToNextBlock(text, paddingString);
}

std::string addLeadingZero(std::string_view text, int multipleOf) {
  // A `multipleOf` below 1 is caught first, since a remainder by 0 is undefined.
  return std::string(multipleOf < 1 ? text.size() : text.size() % static_cast<std::size_t>(multipleOf), '0');
}

}  // namespace tessaro::navok

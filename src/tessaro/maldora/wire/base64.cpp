/*
 * Converts between Latin-1 text and Base64, with null in place of an empty result. Decoding skips
 * characters outside the alphabet, padding and line breaks included, and drops leftover bits that
 * do not fill a byte.
 */
#include "tessaro/maldora/wire/base64.h"

#include "tessaro/core/encoding.h"
#include "tessaro/core/utf8.h"
#include "tessaro/platform/documents/charset.h"

namespace tessaro::maldora::TerminalBase64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned kBitsPerCharacter = 6;
constexpr unsigned kBitsPerByte = 8;
constexpr std::uint8_t kLowSevenBits = 0x7F;

}  // namespace

OptionalText EncodeRawString(std::string_view text) {
  const auto bytes = platform::encodeText(text, platform::Charset::latin1);
  if (!bytes || bytes->empty()) return std::nullopt;
  return toBase64(*bytes);
}

OptionalText DecodeBase64String(std::string_view text) {
  Bytes bytes;
  std::size_t bits = 0;
  unsigned bitCount = 0;
  for (const std::uint8_t character : latin1Bytes(text)) {
    // Clearing the top bit makes 0xC1 count as 0x41, "A".
    const std::size_t value = kAlphabet.find(static_cast<char>(character & kLowSevenBits));
    if (value == std::string_view::npos) continue;
    bits = bits << kBitsPerCharacter | value;
    bitCount += kBitsPerCharacter;
    if (bitCount < kBitsPerByte) continue;
    bitCount -= kBitsPerByte;
    // For "QU", 16 and 20 make 1044 in 12 bits; 1044 >> 4 is 65, "A", and 4 bits wait. The cast
    // cuts off bits already used.
    bytes.push_back(static_cast<std::uint8_t>(bits >> bitCount));
  }
  if (bytes.empty()) return std::nullopt;
  return utf8::fromLatin1(bytes);
}

}  // namespace tessaro::maldora::TerminalBase64

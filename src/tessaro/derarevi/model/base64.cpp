/*
 * Converts between bytes and Base64 text. Encoding relies on the core encoder, while decoding
 * looks characters up in a table and collects their bits until a byte is full.
 */
#include "tessaro/derarevi/model/base64.h"

#include <array>

#include "tessaro/core/encoding.h"

namespace tessaro::derarevi::CCBase64 {
namespace {

constexpr std::string_view kSkipped = "\t\n\f\r ";
constexpr std::uint8_t kNotInAlphabet = 0xFF;

// Has an entry for each of the 256 byte values, so a lookup needs no range check.
constexpr auto kSextets = [] {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::uint8_t, 256> sextets{};
  sextets.fill(kNotInAlphabet);
  for (std::uint8_t value = 0; const char character : alphabet) sextets[character] = value++;
  return sextets;
}();

// Without the cast, a character above 0x7F could become a negative index where char is signed.
std::uint8_t sextetOf(char character) { return kSextets[static_cast<std::uint8_t>(character)]; }

}  // namespace

OptionalText base64EncodeData(ByteView bytes) {
  if (bytes.empty()) return std::nullopt;
  return toBase64(bytes);
}

OptionalText base64EncodeString(std::string_view text) { return base64EncodeData(asBytes(text)); }

std::optional<Bytes> base64DecodeString(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int pendingBits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t sextet = sextetOf(text[i]);
    if (sextet != kNotInAlphabet) {
      bits = bits << 6 | sextet;
      pendingBits += 6;
      if (pendingBits >= 8) {
        pendingBits -= 8;
        // Older bits stay in the variable and the cast cuts them off. "TQ" gives 19 << 6 | 16 =
        // 1232 with 12 bits pending; 1232 >> 4 = 77, which is "M", and the last 4 bits are never
        // written.
        bytes.push_back(static_cast<std::uint8_t>(bits >> pendingBits));
      }
    } else if (text[i] == '=') {
      // Six bits are pending only after a group's first character; after the second, third and
      // fourth it is 4, 2 and 0.
      const bool afterFirstOfGroup = pendingBits == 6;
      if (afterFirstOfGroup && !text.substr(i).starts_with("==")) return std::nullopt;
    } else if (kSkipped.find(text[i]) == std::string_view::npos) {
      return std::nullopt;
    }
  }
  return bytes;
}

bool isInAlphabet(char character) { return sextetOf(character) != kNotInAlphabet; }

}  // namespace tessaro::derarevi::CCBase64

/*
 * Converts text to and from UTF-8 by means of iconv. encodeText() demands an exact conversion of
 * the whole text, and encodeTextLossy() goes character by character only when that fails.
 * decodeText() and decodeUtf16() call each other: plain utf16 is first settled to one byte order
 * and then decoded as that.
 */
#include "tessaro/platform/documents/charset.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "tessaro/core/utf8.h"

namespace tessaro::platform {
namespace {

constexpr std::array<std::uint8_t, 2> kLittleEndianMark{0xFF, 0xFE};
constexpr std::array<std::uint8_t, 2> kBigEndianMark{0xFE, 0xFF};

const char* iconvName(Charset charset) {
  switch (charset) {
    case Charset::ascii:
      return "ASCII";
    case Charset::utf8:
      break;
    case Charset::utf16:
    case Charset::utf16LittleEndian:
      // A name that states the byte order keeps iconv from writing a mark of its own; for utf16
      // preamble() supplies it.
      return "UTF-16LE";
    case Charset::utf16BigEndian:
      return "UTF-16BE";
    case Charset::latin1:
      return "ISO-8859-1";
    case Charset::latin2:
      return "ISO-8859-2";
    case Charset::latin9:
      return "ISO-8859-15";
    case Charset::windows1252:
      return "WINDOWS-1252";
    case Charset::eucJp:
      return "EUC-JP";
  }
  return "UTF-8";
}

// Owns one iconv descriptor. A copy would close it a second time, so copying is deleted.
class Converter {
 public:
  Converter(Charset from, Charset to) : descriptor_(iconv_open(iconvName(to), iconvName(from))) {
    if (descriptor_ == reinterpret_cast<iconv_t>(-1)) throw std::system_error(errno, std::generic_category(), "iconv");
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() { iconv_close(descriptor_); }

  /// Appends the converted input to `output`, or leaves `output` as it was.
  bool convert(ByteView input, Bytes& output) {
    // An empty view may hold a null pointer, which iconv takes as a request to reset its state.
    if (input.empty()) return true;
    // The worst case is one byte that becomes three of UTF-8, as the euro sign does.
    constexpr std::size_t kMaxGrowth = 3;
    const std::size_t start = output.size();
    std::size_t inputLeft = input.size();
    std::size_t outputLeft = input.size() * kMaxGrowth;
    output.resize(start + outputLeft);
    char* in = const_cast<char*>(asText(input).data());
    char* out = reinterpret_cast<char*>(output.data() + start);
    // iconv returns how many characters it converted irreversibly, or -1 on an error. Requiring 0
    // therefore refuses approximations as well as invalid or cut-off sequences.
    const bool converted = iconv(descriptor_, &in, &inputLeft, &out, &outputLeft) == 0;
    // Trims the room that was not used: 10 bytes of input get 30, and if 18 are left over, 12
    // stay.
    output.resize(converted ? output.size() - outputLeft : start);
    return converted;
  }

 private:
  iconv_t descriptor_;
};

Bytes preamble(Charset charset) { return charset == Charset::utf16 ? toBytes(kLittleEndianMark) : Bytes{}; }

std::optional<std::string> decodeUtf16(ByteView bytes) {
  // The mark is cut off, or it would turn up in the text as U+FEFF.
  if (startsWith(bytes, kLittleEndianMark)) return decodeText(bytes.subspan(2), Charset::utf16LittleEndian);
  if (startsWith(bytes, kBigEndianMark)) return decodeText(bytes.subspan(2), Charset::utf16BigEndian);
  // The bytes 41 00 read as 0x41, which is below 0x80, so the text is little-endian; 00 41 read as
  // 0x4100, so it is big-endian.
  const bool littleEndian = ByteReader(bytes).u16le().value_or(0) < 0x80;
  return decodeText(bytes, littleEndian ? Charset::utf16LittleEndian : Charset::utf16BigEndian);
}

}  // namespace

std::optional<Bytes> encodeText(std::string_view text, Charset charset) {
  // UTF-8 output never passes through iconv here, so this check alone refuses malformed text in
  // that case.
  if (!utf8::isValid(text)) return std::nullopt;
  if (charset == Charset::utf8) return toBytes(text);
  Bytes bytes = preamble(charset);
  if (!Converter(Charset::utf8, charset).convert(asBytes(text), bytes)) return std::nullopt;
  return bytes;
}

Bytes encodeTextLossy(std::string_view text, Charset charset, char replacement) {
  if (auto exact = encodeText(text, charset)) return std::move(*exact);
  Converter converter(Charset::utf8, charset);
  Bytes bytes = preamble(charset);
  for (const char32_t character : utf8::decode(text)) {
    // A refused character leaves `bytes` untouched, so the replacement takes its place: "a€b" in
    // latin1 becomes "a?b". The replacement is converted too, and so gets two bytes in UTF-16.
    if (!converter.convert(asBytes(utf8::encode(character)), bytes))
      converter.convert(asBytes({&replacement, 1}), bytes);
  }
  return bytes;
}

std::optional<std::string> decodeText(ByteView bytes, Charset charset) {
  if (charset == Charset::utf8) return utf8::fromBytes(bytes);
  if (charset == Charset::utf16) return decodeUtf16(bytes);
  Bytes text;
  if (!Converter(charset, Charset::utf8).convert(bytes, text)) return std::nullopt;
  return toText(text);
}

}  // namespace tessaro::platform

/*
 * Turns packets into flagged, escaped and checksummed frames, and a byte stream back into packets.
 * The framer looks up each byte in a table of 256 entries, which the negotiated character maps
 * fill in. The deframer collects bytes up to a flag and then judges the frame as a whole; its
 * state lasts between calls, so a frame may arrive in pieces. Both hand out views of their own
 * buffers, which the next call overwrites.
 */
#include "tessaro/ikor/ppp/framing.h"

#include <utility>

#include "tessaro/core/checksum.h"

namespace tessaro::ikor::ppp {
namespace {

constexpr std::uint8_t kFlag = 0x7E;
constexpr std::uint8_t kEscape = 0x7D;
constexpr std::uint8_t kEscapeBit = 0x20;
constexpr std::array<std::uint8_t, 2> kAddressAndControl{0xFF, 0x03};
constexpr std::size_t kCheckSize = 2;

/// In word 3 of a character map.
constexpr std::uint32_t kFlagAndEscapeBits = 0x60000000;
/// In word 2: the byte whose escaped form would be a flag.
constexpr std::uint32_t kEscapedFlagBit = 0x40000000;

}  // namespace

Framer::Framer() { ppp_set_xaccm({kEveryControlCharacter}); }

void Framer::setControlCharacters(std::uint32_t map) { set_bits_in_map(0, map); }

// Bit b of word w stands for byte 32 * w + b, so the forced bits in word 3 are 0x7D and 0x7E. Word
// 1 is cleared because its bytes are the escaped forms of the control characters.
bool Framer::ppp_set_xaccm(CharacterMap map) {
  map[1] = 0;
  map[2] &= ~kEscapedFlagBit;
  map[3] |= kFlagAndEscapeBits;
  // Escaping flips 0x20, which leads to the same bit of the neighbouring word. A map with both
  // 0x41 and 0x61 is refused, and so is one with 0x5D, since 0x7D is forced.
  if (((map[2] & map[3]) | (map[4] & map[5]) | (map[6] & map[7])) != 0) return false;
  for (std::size_t word = 0; word < map.size(); ++word) set_bits_in_map(word, map[word]);
  return true;
}

void Framer::set_bits_in_map(std::size_t word, std::uint32_t bits) {
  for (std::size_t bit = 0; bit < 32; ++bit) isEscaped_[32 * word + bit] = (bits >> bit & 1) != 0;
}

ByteView Framer::frame(const Packet& packet, bool withOpeningFlag) {
  const auto protocol = static_cast<std::uint16_t>(packet.protocol);
  ByteWriter header;
  if (!omitsAddressAndControl) header.bytes(kAddressAndControl);
  // IP, 0x0021, shrinks to the single byte 0x21; LCP, 0xC021, keeps both bytes.
  header.bigEndian(protocol, compressesProtocol && protocol <= 0xFF ? 1 : 2);
  // The check runs over the header and on through the information, before any escaping.
  const auto check = static_cast<std::uint16_t>(~crcX25(packet.information, crcX25(header.view())));

  // Room for every byte to be escaped, and for two flags.
  buffer_.resize(2 * (header.size() + packet.information.size() + kCheckSize) + 2);
  std::uint8_t* out = buffer_.data();
  if (withOpeningFlag) *out++ = kFlag;
  out = stuff(header.view(), out);
  out = stuff(packet.information, out);
  out = stuff(ByteWriter{}.u16le(check).view(), out);
  *out++ = kFlag;
  return {buffer_.data(), out};
}

std::uint8_t* Framer::stuff(ByteView bytes, std::uint8_t* out) const {
  // Without a branch, which the bytes of encrypted traffic would keep mispredicting.
  for (const std::uint8_t byte : bytes) {
    const bool escaped = isEscaped_[byte];
    *out = kEscape;
    // The escape written above stays only if the position moves on; otherwise the byte overwrites
    // it. 0x7E becomes 0x7D 0x5E, while 0x41 stays one byte.
    out += escaped;
    *out++ = byte ^ (escaped ? kEscapeBit : 0);
  }
  return out;
}

std::optional<Packet> Deframer::next(ByteView& input) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::uint8_t byte = input[i];
    if (byte == kFlag) {
      const auto packet = finishFrame();
      // Two flags in a row end an empty frame, which is dropped here like a damaged one.
      if (!packet) continue;
      input = input.subspan(i + 1);
      return packet;
    }
    // Dropped before the escape is looked at, so a character inserted between an escape and its
    // byte does no harm.
    if (ignoredControlCharacters != 0 && byte < 32 && (ignoredControlCharacters >> byte & 1) != 0) continue;
    if (byte == kEscape) {
      escape_ = kEscapeBit;
    } else if (size_ < buffer_.size()) {
      buffer_[size_++] = byte ^ std::exchange(escape_, 0);
    } else {
      // The frame is too long for the buffer; the mark lasts until the next flag, where the frame
      // is thrown away.
      isTossing_ = true;
    }
  }
  input = {};
  return std::nullopt;
}

std::optional<Packet> Deframer::finishFrame() {
  const ByteView frame(buffer_.data(), std::exchange(size_, 0));
  // An escape directly before the flag is the sender's way to abort a frame.
  const bool wasAborted = std::exchange(escape_, 0) != 0;
  const bool wasTossed = std::exchange(isTossing_, false);
  // The sum includes the frame's own check bytes, so a sound frame gives a fixed value.
  if (wasAborted || wasTossed || frame.size() < 4 || crcX25(frame) != kCrcX25Good) return std::nullopt;

  ByteReader reader(frame.first(frame.size() - kCheckSize));
  if (startsWith(frame, kAddressAndControl)) reader.skip(kAddressAndControl.size());
  // The last byte of a protocol number is odd and the first of two is even. 0x21 is thus complete,
  // while 0xC0 needs a second byte.
  const auto protocol = reader.bigEndian(reader.peek().value_or(0) % 2 == 1 ? 1 : 2);
  if (!protocol || reader.atEnd() || reader.remaining() > mru) return std::nullopt;
  return Packet{static_cast<Protocol>(*protocol), reader.rest()};
}

}  // namespace tessaro::ikor::ppp

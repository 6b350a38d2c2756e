/*
 * Reads TCP segments out of bytes and writes them back, with the maximum segment size as the one
 * option it understands. A parsed segment's data is a view into the bytes it came from, so these
 * must outlive it.
 */
#include "tessaro/ikor/ppp/segment.h"

namespace tessaro::ikor::ppp {
namespace {

constexpr std::uint8_t kEndOfOptions = 0;
constexpr std::uint8_t kNoOperation = 1;
constexpr std::uint8_t kMssOption = 2;
constexpr std::uint8_t kMssOptionSize = 4;
constexpr std::size_t kChecksumOffset = 16;

std::optional<std::uint16_t> findMss(ByteReader options) {
  for (auto kind = options.u8(); kind && kind != kEndOfOptions; kind = options.u8()) {
    if (kind == kNoOperation) continue;
    // The length counts the kind and length bytes too, so less than 2 is malformed and ends the
    // search before the subtraction can wrap.
    const std::size_t length = options.u8().value_or(0);
    const auto value = length >= 2 ? options.bytes(length - 2) : std::nullopt;
    if (!value) break;
    if (kind == kMssOption && length == kMssOptionSize) return ByteReader(*value).u16be();
  }
  return std::nullopt;
}

}  // namespace

std::optional<Segment> Segment::parse(ByteView bytes) {
  // The fixed fields dereferenced below all lie within these 20 bytes.
  if (bytes.size() < kTcpHeaderSize) return std::nullopt;
  ByteReader reader(bytes);
  Segment segment{.sourcePort = *reader.u16be(),
                  .destinationPort = *reader.u16be(),
                  .sequence = *reader.u32be(),
                  .acknowledgment = *reader.u32be()};
  // The upper four bits count 32-bit words: 0x60 gives 6, a header of 24 bytes.
  const std::size_t headerSize = 4 * (*reader.u8() >> 4);
  if (headerSize < kTcpHeaderSize || headerSize > bytes.size()) return std::nullopt;
  segment.flags = *reader.u8();
  segment.window = *reader.u16be();
  segment.mss = findMss(ByteReader(bytes.first(headerSize).subspan(kTcpHeaderSize)));
  segment.data = bytes.subspan(headerSize);
  return segment;
}

Bytes Segment::encode(const IpHeader& header) const {
  const std::size_t headerSize = kTcpHeaderSize + (mss ? kMssOptionSize : 0);
  ByteWriter writer;
  writer.u16be(sourcePort).u16be(destinationPort).u32be(sequence).u32be(acknowledgment);
  writer.u8(static_cast<std::uint8_t>(headerSize / 4 << 4)).u8(static_cast<std::uint8_t>(flags)).u16be(window);
  writer.u16be(0).u16be(0);  // Checksum and urgent pointer.
  if (mss) writer.u8(kMssOption).u8(kMssOptionSize).u16be(*mss);
  Bytes bytes = writer.bytes(data).take();
  // Comes last, over the finished segment with its checksum field still zero.
  storeChecksum(bytes, kChecksumOffset, header.sumWith(bytes));
  return bytes;
}

}  // namespace tessaro::ikor::ppp

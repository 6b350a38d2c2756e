/*
 * Builds TLV items and finds one tag in a flat run of them. The search reads tag, length and value
 * in turn from a single reader, and gives nothing once an item is cut short.
 */
#include "sim/navok/reader_tlv.h"

namespace tessaro::sim::navok_wire {
namespace {

std::uint32_t readTag(ByteReader& reader) {
  std::uint32_t tag = reader.u8().value_or(0);
  // Low five bits all set announce a further tag byte, as does the top bit of each later one: 9F
  // 02 reads as 0x9F02.
  for (bool hasMore = (tag & 0x1F) == 0x1F; hasMore; hasMore = (tag & 0x80) != 0)
    tag = tag << 8 | reader.u8().value_or(0);
  return tag;
}

std::optional<std::uint64_t> readLength(ByteReader& reader) {
  const auto first = reader.u8();
  if (first == 0x81 || first == 0x82) return reader.bigEndian(*first & 0x0F);
  return first;
}

}  // namespace

Bytes tlv(std::uint32_t tag, ByteView value) {
  ByteWriter item;
  item.bigEndian(tag, 1 + (tag > 0xFF) + (tag > 0xFFFF));
  if (value.size() > 0xFF) {
    item.u8(0x82).u16be(value.size());
  } else {
    // Up to 127 the length is its own byte; 200 is written as 81 C8.
    item.fill(0x81, value.size() > 0x7F ? 1 : 0).u8(value.size());
  }
  return item.bytes(value).take();
}

Bytes tlv(std::uint32_t tag, std::initializer_list<std::uint8_t> value) {
  return tlv(tag, ByteView(value.begin(), value.size()));
}

std::optional<Bytes> findTlv(ByteView data, std::uint32_t tag) {
  ByteReader reader(data);
  while (!reader.atEnd()) {
    const std::uint32_t found = readTag(reader);
    const auto length = readLength(reader);
    const auto value = length ? reader.bytes(*length) : std::nullopt;
    if (!value) break;
    if (found == tag) return toBytes(*value);
  }
  return std::nullopt;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes whole;
  for (const Bytes& part : parts) append(whole, part);
  return whole;
}

}  // namespace tessaro::sim::navok_wire

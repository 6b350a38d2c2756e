/*
 * Turns the reader's three frame layouts into bytes and back. The encoders end a frame with a CRC
 * over everything before it. The parsers check that CRC and any length field before they trust a
 * field, and return nothing if either disagrees.
 */
#include "sim/navok/wire.h"

namespace tessaro::sim::navok_wire {
namespace {

constexpr std::uint8_t kVolume = 0x10;
constexpr std::uint8_t kAck = 0xF1;

Bytes withCrc(ByteWriter& writer) { return writer.u8(crc(writer.view())).take(); }

/// The data behind a two-byte length, if exactly it and a matching CRC are left.
std::optional<Bytes> countedData(ByteView whole, std::size_t lengthOffset) {
  ByteReader reader(whole);
  if (!reader.skip(lengthOffset)) return std::nullopt;
  const auto length = reader.u16be();
  // The extra 1 is the CRC byte. With a start value of 0 and no final inversion, the CRC over a
  // frame and its own CRC comes to 0.
  if (!length || reader.remaining() != *length + 1U || crc(whole) != 0) return std::nullopt;
  return toBytes(*reader.bytes(*length));
}

unsigned crc16From(unsigned value, ByteView bytes) {
  for (const unsigned byte : bytes) {
    value ^= byte << 8;
    for (int bit = 0; bit < 8; ++bit) value = ((value << 1) ^ (value & 0x8000 ? 0x1021 : 0)) & 0xFFFF;
  }
  return value;
}

}  // namespace

std::uint8_t crc(ByteView bytes) {
  unsigned value = 0;
  for (const unsigned byte : bytes) {
    value ^= byte;
    for (int bit = 0; bit < 8; ++bit) value = ((value << 1) ^ (value & 0x80 ? 0x07 : 0)) & 0xFF;
  }
  return value;
}

std::uint8_t specialCheck(ByteView bytes) {
  const unsigned sum = crc16From(0x1234, bytes) + crc16From(0x5678, bytes);
  // Folds the low 16 bits into one byte; a carry above them is masked off. Empty input gives
  // 0x1234 + 0x5678 = 0x68AC, and 0x68 ^ 0xAC = 0xC4.
  return (sum ^ (sum >> 8)) & 0xFF;
}

std::optional<Channel> parseChannel(ByteView frame) {
  auto payload = countedData(frame, 3);
  // The payload is tested first: having one proves that the frame has at least six bytes, so the
  // indexing is in range.
  if (!payload || frame[0] != kVolume) return std::nullopt;
  return Channel{.payload = std::move(*payload),
                 .block = frame[2] & 0x0F,
                 .lastBlock = frame[2] >> 4,
                 .status = frame[1] & 0x07,
                 .isResend = (frame[1] & 0x40) != 0,
                 .isEncrypted = (frame[1] & 0x80) != 0};
}

Bytes encode(const Channel& channel) {
  ByteWriter writer;
  // The frame starts with this flags byte, without the leading 0x10 that `parseChannel` expects.
  writer.u8((channel.isEncrypted ? 0x80 : 0) | (channel.isResend ? 0x40 : 0) | channel.status);
  writer.u8(channel.lastBlock << 4 | channel.block);
  return withCrc(writer.u16be(channel.payload.size()).bytes(channel.payload));
}

std::optional<Api> parseApi(ByteView payload) {
  auto data = countedData(payload, 3);
  if (!data) return std::nullopt;
  return Api{.id = *ByteReader(payload).u16be(), .data = std::move(*data), .status = payload[2]};
}

Bytes encode(const Api& api) {
  ByteWriter writer;
  return withCrc(writer.u16be(api.id).u8(api.status).u16be(api.data.size()).bytes(api.data));
}

std::optional<OneByteId> parseOneByteId(ByteView frame) {
  // An acknowledgement has no length field, so its data is whatever lies between ID and CRC. Two
  // bytes are the least that keeps `size() - 2` from wrapping.
  if (frame.size() >= 2 && frame[0] == kAck) {
    if (crc(frame) != 0) return std::nullopt;
    return OneByteId{.id = kAck, .data = toBytes(frame.subspan(1, frame.size() - 2))};
  }
  auto data = countedData(frame, 2);
  if (!data) return std::nullopt;
  return OneByteId{.id = frame[0], .data = std::move(*data), .resendByte = frame[1]};
}

Bytes encode(const OneByteId& frame) {
  ByteWriter writer;
  writer.u8(frame.id);
  if (frame.id != kAck) writer.u8(frame.resendByte).u16be(frame.data.size());
  return withCrc(writer.bytes(frame.data));
}

}  // namespace tessaro::sim::navok_wire

/*
 * Reads and writes tag and length fields, with values passed through as plain bytes. Both readers
 * work on a copy of the caller's ByteReader and assign it back only on success, which is what
 * leaves the original unmoved on failure.
 */
#include "tessaro/core/ber.h"

namespace tessaro::ber {
namespace {

constexpr std::uint8_t kTagNumberMask = 0x1F;
constexpr std::uint8_t kConstructedBit = 0x20;
/// In a later tag byte: another follows. In the first length byte: the rest counts the length bytes.
constexpr std::uint8_t kMoreBit = 0x80;
constexpr std::size_t kMaxFieldSize = 4;

std::size_t significantBytes(std::uint64_t number) {
  // Starts at one so that zero still takes a byte.
  std::size_t count = 1;
  while ((number >>= 8) != 0) ++count;
  return count;
}

}  // namespace

std::optional<Tag> readTag(ByteReader& reader) {
  ByteReader ahead = reader;
  const auto first = ahead.u8();
  if (!first) return std::nullopt;

  Tag tag = *first;
  bool more = (*first & kTagNumberMask) == kTagNumberMask;
  for (std::size_t size = 1; more; ++size) {
    const auto next = ahead.u8();
    // The size counts the bytes already in the tag, so a fourth byte that announces a fifth fails
    // here.
    if (!next || size == kMaxFieldSize) return std::nullopt;
    tag = tag << 8 | *next;
    more = (*next & kMoreBit) != 0;
  }
  reader = ahead;
  return tag;
}

std::optional<std::size_t> readLength(ByteReader& reader) {
  ByteReader ahead = reader;
  std::optional<std::size_t> length = ahead.u8();
  if (length && *length >= kMoreBit) {
    const std::size_t size = *length - kMoreBit;
    // 82 01 00 has two length bytes and gives 256. A first byte of 80 gives size 0 and is refused.
    length = size >= 1 && size <= kMaxFieldSize ? ahead.bigEndian(size) : std::nullopt;
  }
  if (length) reader = ahead;
  return length;
}

// Shifts down to the first byte, which holds the bit: 0x9F02 gives 0x9F, not constructed; 0xBF0C
// gives 0xBF, constructed.
bool isConstructed(Tag tag) { return (tag >> 8 * (significantBytes(tag) - 1) & kConstructedBit) != 0; }

Bytes encodeTag(Tag tag) { return ByteWriter{}.bigEndian(tag, significantBytes(tag)).take(); }

Bytes encodeLength(std::size_t length) {
  // 127 is the single byte 7F, 128 becomes 81 80.
  if (length < kMoreBit) return {static_cast<std::uint8_t>(length)};
  const std::size_t size = significantBytes(length);
  return ByteWriter{}.u8(static_cast<std::uint8_t>(kMoreBit + size)).bigEndian(length, size).take();
}

Bytes encode(Tag tag, ByteView value) {
  return ByteWriter{}.bytes(encodeTag(tag)).bytes(encodeLength(value.size())).bytes(value).take();
}

}  // namespace tessaro::ber

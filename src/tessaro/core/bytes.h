// Byte buffers, and bounds-checked reading and writing of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// The same memory seen as bytes or as text. Nothing is copied, converted or checked.
ByteView asBytes(std::string_view text);
std::string_view asText(ByteView bytes);

/// Copies, with no conversion.
Bytes toBytes(std::string_view text);
Bytes toBytes(ByteView bytes);
std::string toText(ByteView bytes);

void append(Bytes& to, ByteView bytes);
bool equal(ByteView a, ByteView b);
bool startsWith(ByteView bytes, ByteView prefix);

/// Exactly `count` bytes from `offset`, or nothing if they are not all there.
std::optional<ByteView> slice(ByteView bytes, std::size_t offset, std::size_t count);

/// Reads a buffer front to back. A read that does not fit gives nothing and leaves the position where it was.
class ByteReader {
 public:
  explicit ByteReader(ByteView bytes) : bytes_(bytes) {}

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }
  bool atEnd() const { return remaining() == 0; }

  std::optional<std::uint8_t> peek() const;
  std::optional<std::uint8_t> u8();
  std::optional<std::uint16_t> u16be();
  std::optional<std::uint16_t> u16le();
  std::optional<std::uint32_t> u32be();
  std::optional<std::uint32_t> u32le();
  /// An unsigned number of `width` bytes, at most 8.
  std::optional<std::uint64_t> bigEndian(std::size_t width);
  std::optional<std::uint64_t> littleEndian(std::size_t width);

  std::optional<ByteView> bytes(std::size_t count);
  /// Takes everything that is left.
  ByteView rest();
  bool skip(std::size_t count);

 private:
  ByteView bytes_;
  std::size_t position_ = 0;
};

/// Builds a buffer: `ByteWriter{}.u8(kStx).u16be(size).bytes(payload).take()`.
class ByteWriter {
 public:
  ByteWriter& u8(std::uint8_t value);
  ByteWriter& u16be(std::uint16_t value) { return bigEndian(value, 2); }
  ByteWriter& u16le(std::uint16_t value) { return littleEndian(value, 2); }
  ByteWriter& u32be(std::uint32_t value) { return bigEndian(value, 4); }
  ByteWriter& u32le(std::uint32_t value) { return littleEndian(value, 4); }
  /// The low `width` bytes of the value, at most 8.
  ByteWriter& bigEndian(std::uint64_t value, std::size_t width);
  ByteWriter& littleEndian(std::uint64_t value, std::size_t width);
  ByteWriter& bytes(ByteView bytes);
  ByteWriter& text(std::string_view text) { return bytes(asBytes(text)); }
  ByteWriter& fill(std::uint8_t value, std::size_t count);

  std::size_t size() const { return bytes_.size(); }
  ByteView view() const { return bytes_; }
  /// Hands over the buffer and leaves the writer empty.
  Bytes take();

 private:
  Bytes bytes_;
};

}  // namespace tessaro

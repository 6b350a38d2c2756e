/*
 * Converts between text and bytes and implements the bounds-checked reader and the chained writer.
 * Reads of more than one byte go through ByteReader::bytes(), which relies on slice() for the
 * bounds and moves the position only on success. The views returned here borrow their memory, so
 * the underlying buffer must outlive them.
 */
#include "tessaro/core/bytes.h"

#include <algorithm>
#include <utility>

namespace tessaro {
namespace {

template <typename Narrow>
std::optional<Narrow> narrowed(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  // Loses nothing, because each caller reads exactly as many bytes as the narrow type holds.
  return static_cast<Narrow>(*value);
}

}  // namespace

ByteView asBytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

std::string_view asText(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

Bytes toBytes(std::string_view text) { return toBytes(asBytes(text)); }

Bytes toBytes(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

std::string toText(ByteView bytes) { return std::string(asText(bytes)); }

// The view must not point into the destination, since inserting may move that vector's storage.
void append(Bytes& to, ByteView bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// The form with both ends also compares the lengths, so views of different sizes are unequal.
bool equal(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

bool startsWith(ByteView bytes, ByteView prefix) {
  return bytes.size() >= prefix.size() && equal(bytes.first(prefix.size()), prefix);
}

std::optional<ByteView> slice(ByteView bytes, std::size_t offset, std::size_t count) {
  // Compares by subtraction because offset + count could wrap around. The first test keeps the
  // subtraction from wrapping: with 10 bytes and offset 8, a count of 3 exceeds the 2 left.
  if (offset > bytes.size() || count > bytes.size() - offset) return std::nullopt;
  return bytes.subspan(offset, count);
}

std::optional<std::uint8_t> ByteReader::peek() const {
  if (atEnd()) return std::nullopt;
  return bytes_[position_];
}

std::optional<std::uint8_t> ByteReader::u8() {
  if (atEnd()) return std::nullopt;
  return bytes_[position_++];
}

std::optional<std::uint16_t> ByteReader::u16be() { return narrowed<std::uint16_t>(bigEndian(2)); }

std::optional<std::uint16_t> ByteReader::u16le() { return narrowed<std::uint16_t>(littleEndian(2)); }

std::optional<std::uint32_t> ByteReader::u32be() { return narrowed<std::uint32_t>(bigEndian(4)); }

std::optional<std::uint32_t> ByteReader::u32le() { return narrowed<std::uint32_t>(littleEndian(4)); }

std::optional<std::uint64_t> ByteReader::bigEndian(std::size_t width) {
  // A width over 8 is refused before anything is read, so the position stays. Width 0 succeeds and
  // gives 0.
  const auto field = width <= sizeof(std::uint64_t) ? bytes(width) : std::nullopt;
  if (!field) return std::nullopt;
  std::uint64_t value = 0;
  for (const std::uint8_t byte : *field) value = value << 8 | byte;
  return value;
}

std::optional<std::uint64_t> ByteReader::littleEndian(std::size_t width) {
  const auto field = width <= sizeof(std::uint64_t) ? bytes(width) : std::nullopt;
  if (!field) return std::nullopt;
  std::uint64_t value = 0;
  // Walks from the last byte, the most significant one: 34 12 gives 0x1234.
  for (auto byte = field->rbegin(); byte != field->rend(); ++byte) value = value << 8 | *byte;
  return value;
}

std::optional<ByteView> ByteReader::bytes(std::size_t count) {
  const auto field = slice(bytes_, position_, count);
  if (field) position_ += count;
  return field;
}

// Moves the position to the end while handing its old value to subspan; a second call gives an
// empty view.
ByteView ByteReader::rest() { return bytes_.subspan(std::exchange(position_, bytes_.size())); }

bool ByteReader::skip(std::size_t count) { return bytes(count).has_value(); }

ByteWriter& ByteWriter::u8(std::uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

ByteWriter& ByteWriter::bigEndian(std::uint64_t value, std::size_t width) {
  // Writes the low byte first and then turns round only the bytes just added: 0x1234 goes in as 34
  // 12 and ends as 12 34.
  littleEndian(value, width);
  std::reverse(bytes_.end() - static_cast<std::ptrdiff_t>(width), bytes_.end());
  return *this;
}

ByteWriter& ByteWriter::littleEndian(std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i, value >>= 8) u8(static_cast<std::uint8_t>(value));
  return *this;
}

ByteWriter& ByteWriter::bytes(ByteView bytes) {
  append(bytes_, bytes);
  return *this;
}

ByteWriter& ByteWriter::fill(std::uint8_t value, std::size_t count) {
  bytes_.insert(bytes_.end(), count, value);
  return *this;
}

// Exchanging, unlike a plain move, guarantees an empty buffer to go on with.
Bytes ByteWriter::take() { return std::exchange(bytes_, {}); }

}  // namespace tessaro

/*
 * Builds the scanner's frames and takes its replies apart, working purely on bytes with no state
 * and no input or output. A frame is a class byte, a two-byte address and arguments; a parameter
 * write instead has one class byte followed by as many entries as fit. Builders nest from the
 * inside out, so lengths are counted once their contents are complete. Readers check class and
 * size before they touch a value, and report failure as -1, 0 or nothing.
 */
#include "tessaro/ikor/barcode/iscp.h"

#include "tessaro/core/utf8.h"

namespace tessaro::ikor::iscp {
namespace {

constexpr std::uint8_t kFirstTwoByteFunction = 0x80;
constexpr std::size_t kMaxWriteSize = 256;
constexpr Address kWriteRecord{0x50, 0xC1};
constexpr Address kReadRecord{0x50, 0xC2};

constexpr std::size_t kExtendedHeadSize = 11;
constexpr std::uint8_t kAsciiText = 1;
constexpr std::size_t kIdentifierHeadSize = 4;
constexpr std::size_t kMaxIdentifierSize = 4;

// The length takes two bytes, high byte first, and does not count itself: "<>" becomes 00 02 3C
// 3E.
Bytes withLength(ByteView bytes) { return ByteWriter{}.bigEndian(bytes.size(), 2).bytes(bytes).take(); }

// A reply of another class, or one with nothing behind its head, gives an empty view, which the
// callers turn into -1.
ByteView valueOf(ByteView reply) {
  const bool hasValue = isOfClass(reply, FrameClass::parameterValue) && reply.size() > kHeadSize;
  return hasValue ? reply.subspan(kHeadSize) : ByteView{};
}

// Gives 0 if the field is shorter than its head or has more than four bytes behind it. Bytes 41 42
// give 0x4142, but 41 42 43 give 0x434241.
std::uint32_t identifierIn(ByteView field) {
  ByteReader reader(field);
  if (!reader.skip(kIdentifierHeadSize) || reader.remaining() > kMaxIdentifierSize) return 0;
  // Only the usual two-character identifiers are big-endian.
  const std::size_t size = reader.remaining();
  return static_cast<std::uint32_t>((size == 2 ? reader.bigEndian(size) : reader.littleEndian(size)).value_or(0));
}

}  // namespace

bool isOfClass(ByteView frame, FrameClass frameClass) { return !frame.empty() && FrameClass{frame[0]} == frameClass; }

Bytes frame(FrameClass frameClass, Address address, ByteView arguments) {
  ByteWriter writer;
  return writer.u8(static_cast<std::uint8_t>(frameClass))
      .u8(address.group)
      .u8(address.function)
      .bytes(arguments)
      .take();
}

Bytes command(Address address, std::initializer_list<std::uint8_t> arguments) {
  return frame(FrameClass::command, address, arguments);
}

// The function code alone decides the width. Under 0x40 a 1 is written as 01, under 0x90 a 2000 as
// 07 D0.
Bytes entry(Address parameter, int value) {
  const std::size_t width = parameter.function < kFirstTwoByteFunction ? 1 : 2;
  return ByteWriter{}.u8(parameter.group).u8(parameter.function).bigEndian(static_cast<unsigned>(value), width).take();
}

Bytes blockEntry(Address parameter, ByteView block) {
  return ByteWriter{}.u8(parameter.group).u8(parameter.function).bytes(withLength(block)).take();
}

// Entries keep their order and are never split. The class byte counts towards the limit, so 85
// entries of three bytes fill a frame and the next one opens another. With no entries there is
// still one frame, holding the class byte alone, so front() is valid on the result.
std::vector<Bytes> packWrites(const std::vector<Bytes>& entries) {
  const Bytes empty{static_cast<std::uint8_t>(FrameClass::parameterWrite)};
  std::vector<Bytes> frames{empty};
  for (const Bytes& each : entries) {
    if (frames.back().size() + each.size() > kMaxWriteSize) frames.push_back(empty);
    append(frames.back(), each);
  }
  return frames;
}

// One or two bytes are a plain big-endian number. Four are two such halves, low one first: 00 02
// 00 01 is 0x00010002, or 65538. Any other length gives -1.
int parameterValue(ByteView reply) {
  ByteReader value(valueOf(reply));
  if (value.remaining() == 1 || value.remaining() == 2) return leadingValue(reply, value.remaining());
  if (value.remaining() != 4) return -1;
  // The low half comes first.
  const std::uint32_t low = *value.u16be();
  const std::uint32_t high = *value.u16be();
  return static_cast<int>(high << 16 | low);
}

// Bytes beyond the width are ignored, and too few give -1.
int leadingValue(ByteView reply, std::size_t width) {
  const auto value = ByteReader(valueOf(reply)).bigEndian(width);
  return value ? static_cast<int>(*value) : -1;
}

// Two lengths are nested. For a name of three characters and four bytes of data the inner one is 4
// and the outer one 10: name, closing zero, inner length and data.
Bytes writeRecord(std::string_view name, ByteView data) {
  return frame(FrameClass::command, kWriteRecord,
               withLength(ByteWriter{}.text(name).u8(0).bytes(withLength(data)).view()));
}

Bytes selectRecord(std::string_view name) {
  return frame(FrameClass::command, kReadRecord, withLength(ByteWriter{}.text(name).u8(0).view()));
}

Bytes queryRecord() { return frame(FrameClass::query, kReadRecord); }

std::optional<BarCode> decodeExtendedBarCode(ByteView record) {
  // The fixed fields take exactly 11 bytes, so the unchecked reads below depend on this test.
  if (record.size() < kExtendedHeadSize) return std::nullopt;
  ByteReader reader(record);
  const bool isAscii = reader.u8() == kAsciiText;
  reader.skip(2);
  const std::size_t prefixSize = *reader.u16be();
  const std::size_t textSize = *reader.u16be();
  reader.skip(2);
  const std::size_t suffixSize = *reader.u8();
  const std::size_t identifierSize = *reader.u8();
  // Covers all four variable parts at once, which makes the remaining reads valid. The sizes come
  // from at most two bytes each, so the sum cannot overflow.
  if (prefixSize + textSize + suffixSize + identifierSize > reader.remaining()) return std::nullopt;

  reader.skip(prefixSize);
  const ByteView text = *reader.bytes(textSize);
  reader.skip(suffixSize);
  // Bytes that are not text in the announced encoding are kept, as Latin-1.
  const auto decoded = isAscii ? std::nullopt : utf8::fromBytes(text);
  return BarCode{decoded ? *decoded : utf8::fromLatin1(text), identifierIn(*reader.bytes(identifierSize))};
}

}  // namespace tessaro::ikor::iscp

/*
 * Answers a scanner's commands, one frame in and one frame out. The first byte selects the
 * handler, which reads the rest from the same reader, so each field has to be taken in order.
 * Parameters and named records outlive the frame: one command selects a record, and a later query
 * returns it.
 */
#include "sim/ikor/scanner.h"

namespace tessaro::sim {
namespace {

constexpr std::uint8_t kDone = 0x00;
constexpr std::uint8_t kUnknownFrame = 0x01;
constexpr std::uint8_t kFirstWordParameter = 0x80;
constexpr std::uint8_t kFirstBlockParameter = 0xC0;
constexpr std::uint16_t kFactoryReset = 0x4002;
constexpr std::uint16_t kWriteRecord = 0x50C1;
constexpr std::uint16_t kRecord = 0x50C2;
constexpr std::uint16_t kFirmwareQuery = 0x30C0;
constexpr std::uint16_t kFrameSizeQuery = 0x3080;
constexpr std::uint16_t kMaxFrameSize = 2048;

Bytes result(std::uint8_t code) { return {'Q', code}; }

Bytes status(std::uint16_t code, ByteView data) {
  return ByteWriter{}.u8('S').u16be(code).bigEndian(data.size(), 2).bytes(data).take();
}

// Skips two bytes and reads up to a zero or the end of the frame. The zero is consumed, so the
// reader then stands at whatever follows the name.
std::string readName(ByteReader& request) {
  request.skip(2);
  std::string name;
  while (const std::uint8_t character = request.u8().value_or(0)) name += static_cast<char>(character);
  return name;
}

// 0x7F gives 1 and 0x80 gives 2.
std::size_t widthOf(std::uint8_t function) { return function < kFirstWordParameter ? 1 : 2; }

}  // namespace

Bytes IkorScanner::answer(ByteView frame) {
  ByteReader request(frame);
  // An empty frame reads as 0 and ends up in the default branch.
  switch (request.u8().value_or(0)) {
    case '@':
      return readParameter(request);
    case 'A':
      return writeParameters(request);
    case 'B':
      return obey(request);
    case 'C':
      return query(request);
    default:
      return result(kUnknownFrame);
  }
}

Bytes IkorScanner::readParameter(ByteReader& request) const {
  // Braces guarantee that the two bytes are read from left to right; as arguments in parentheses
  // they could be swapped. `value` throws if the frame is too short.
  const Address address{request.u8().value(), request.u8().value()};
  const auto found = parameters_.find(address);
  // A parameter that was never written reads as zeros.
  const Bytes value = found == parameters_.end() ? Bytes(widthOf(address.second)) : found->second;
  return ByteWriter{}.u8('P').u8(address.first).u8(address.second).bytes(value).take();
}

Bytes IkorScanner::writeParameters(ByteReader& request) {
  while (!request.atEnd()) {
    const Address address{request.u8().value(), request.u8().value()};
    // From 0xC0 on, the value brings its own length: C1 00 03 is followed by three bytes. Below
    // that the function alone gives the width, and the next parameter follows directly.
    const std::size_t size = address.second >= kFirstBlockParameter ? request.u16be().value() : widthOf(address.second);
    parameters_[address] = toBytes(request.bytes(size).value());
  }
  return result(kDone);
}

Bytes IkorScanner::obey(ByteReader& request) {
  const std::uint16_t command = request.u16be().value();
  // Clears the parameters only; the records and the selection stay. Commands not listed here are
  // acknowledged without effect.
  if (command == kFactoryReset) parameters_.clear();
  if (command == kRecord) selectedRecord_ = readName(request);
  if (command == kWriteRecord) {
    const std::string name = readName(request);
    records_[name] = toBytes(request.bytes(request.u16be().value()).value());
  }
  return result(kDone);
}

Bytes IkorScanner::query(ByteReader& request) {
  const std::uint16_t code = request.u16be().value();
  // A selected name that was never written gives an empty record.
  if (code == kRecord) return status(code, records_[selectedRecord_]);
  if (code == kFirmwareQuery) return status(code, asBytes(kFirmware));
  // This answer has the form of a parameter, with no length before the value.
  if (code == kFrameSizeQuery) return ByteWriter{}.u8('P').u16be(code).u16be(kMaxFrameSize).take();
  return result(kUnknownFrame);
}

Bytes IkorScanner::extendedBarCode(std::string_view text, std::string_view identifier) {
  constexpr std::string_view kPrefix = "<<";
  constexpr std::string_view kSuffix = ">";
  constexpr std::size_t kIdentifierHead = 4;
  constexpr std::uint8_t kUtf8 = 2;
  ByteWriter frame;
  frame.u8('d').fill(0, 2).u8(kUtf8).fill(0, 2).bigEndian(kPrefix.size(), 2).bigEndian(text.size(), 2).fill(0, 2);
  // All lengths come before the texts. For the text "123" and an identifier of three characters
  // they are 2, 3, 1 and 7; the last one includes the four zeros written before the identifier
  // below.
  frame.bigEndian(kSuffix.size(), 1).bigEndian(kIdentifierHead + identifier.size(), 1);
  return frame.text(kPrefix).text(text).text(kSuffix).fill(0, kIdentifierHead).text(identifier).take();
}

}  // namespace tessaro::sim

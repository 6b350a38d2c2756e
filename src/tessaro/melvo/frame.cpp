/*
 * Builds command frames and turns the reader's byte stream back into replies. Going out, the
 * header is split into bytes, data and Le follow, and prologue and check byte go round them.
 * Coming in, the assembler takes whole frames from the splitter and feeds them to the joiner,
 * which parses each and holds chained parts back until the last. Both keep bytes between calls, so
 * an assembler serves one stream, in order.
 */
#include "tessaro/melvo/frame.h"

#include <fmt/format.h>

#include <utility>

#include "tessaro/core/checksum.h"

namespace tessaro::melvo {
namespace {

constexpr std::size_t kPrologueSize = 3;
constexpr std::size_t kLenOffset = 2;
constexpr std::size_t kLrcSize = 1;
constexpr std::size_t kStatusSize = 2;
constexpr std::uint8_t kMaxLen = 0xFF;

constexpr std::uint8_t kCommandPcb = 0x00;
constexpr std::uint8_t kChainedBit = 0x01;
constexpr std::uint8_t kUnsolicitedBit = 0x40;

constexpr std::uint8_t kSuccessSw1 = 0x90;
constexpr std::uint8_t kWrongLengthSw1 = 0x67;

MPIResponseData localResponse(std::uint8_t sw1) {
  MPIResponseData response;
  response.sw1 = sw1;
  response.sw2 = 0;
  return response;
}

}  // namespace

namespace MPICommandCreator {

CommandFrame commandWithType(std::uint64_t header, OptionalByte p1, OptionalByte p2, ByteView dataField,
                             OptionalByte le, NodeAddress nad) {
  return commandWithHeader(header, p1, p2, dataField, le, nad);
}

CommandFrame commandWithHeader(std::uint64_t header, OptionalByte p1, OptionalByte p2, ByteView dataField,
                               OptionalByte le, NodeAddress nad) {
  const Bytes fields = ByteWriter{}.bigEndian(header, 4).take();
  return commandWithCla(fields[0], fields[1], p1.value_or(fields[2]), p2.value_or(fields[3]), dataField, le, nad);
}

CommandFrame commandWithCla(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, ByteView dataField,
                            OptionalByte le, NodeAddress nad) {
  ByteWriter command;
  command.u8(cla).u8(ins).u8(p1).u8(p2);
  if (!dataField.empty()) command.u8(static_cast<std::uint8_t>(dataField.size())).bytes(dataField);
  if (le) command.u8(*le);
  // LEN is one byte, so 256 would wrap to 0. With 250 data bytes the command is 4 + 1 + 250 = 255
  // and fits; Le would make it 256. Data too long for the Lc cast above is caught here too.
  if (command.size() > kMaxLen) return std::nullopt;
  const auto len = static_cast<std::uint8_t>(command.size());
  Bytes frame = ByteWriter{}.u8(nad).u8(kCommandPcb).u8(len).bytes(command.view()).take();
  return addLRC(frame);
}

Bytes addLRC(Bytes& frame) {
  frame.push_back(calculateLRC(frame));
  return frame;
}

std::uint8_t calculateLRC(ByteView bytes) { return xorCheckByte(bytes); }

}  // namespace MPICommandCreator

std::vector<Bytes> MPIResponseData::splitResponse(ByteView bytes) {
  FrameSplitter splitter;
  splitter.append(bytes);
  std::vector<Bytes> frames;
  while (auto frame = splitter.next()) frames.push_back(std::move(*frame));
  return frames;
}

MPIResponseData MPIResponseData::parseResponse(ByteView frame) {
  MPIResponseData response;
  response.raw = toBytes(frame);
  ByteReader reader(frame);
  response.nad = reader.u8();
  response.pcb = reader.u8();
  response.len = reader.u8();
  // The body is what the trailer leaves, whatever LEN says. After the prologue, AA BB 90 00 and an
  // LRC make five bytes: less three, the body is AA BB. A chained frame gives up only the LRC.
  const std::size_t trailerSize = kLrcSize + (response.isChainResponse() ? 0 : kStatusSize);
  if (reader.remaining() < trailerSize) return response;
  response.body = toBytes(*reader.bytes(reader.remaining() - trailerSize));
  if (!response.isChainResponse()) {
    response.sw1 = reader.u8();
    response.sw2 = reader.u8();
  }
  response.lrc = reader.u8();
  return response;
}

MPIResponseData MPIResponseData::simpleSuccessResponse() { return localResponse(kSuccessSw1); }

MPIResponseData MPIResponseData::refusalResponse() { return localResponse(kWrongLengthSw1); }

bool MPIResponseData::isSuccess() const { return sw1 == kSuccessSw1 && sw2.value_or(0) == 0; }

bool MPIResponseData::isChainResponse() const { return (pcb.value_or(0) & kChainedBit) != 0; }

bool MPIResponseData::isUnsolicitedResponse() const { return (pcb.value_or(0) & kUnsolicitedBit) != 0; }

std::string MPIResponseData::sw() const { return fmt::format("{:02X}{:02X}", sw1.value_or(0), sw2.value_or(0)); }

const TLVList& MPIResponseData::tlv() const {
  // Kept after the first call, so a later change to `body` is not seen, and a list from `setTlv`
  // takes its place.
  if (!tlv_) tlv_ = MPITLVParser::decodeWithBytes(body);
  return *tlv_;
}

void FrameSplitter::append(ByteView bytes) {
  // Frames handed out are removed only here, so `next` just moves an offset; the offset returns to
  // zero because the bytes left now start at the front.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(std::exchange(consumed_, 0)));
  tessaro::append(pending_, bytes);
}

std::optional<Bytes> FrameSplitter::next() {
  const auto prologue = slice(pending_, consumed_, kPrologueSize);
  if (!prologue) return std::nullopt;
  // LEN 04 means 3 + 4 + 1 = 8 bytes. Until all are here `consumed_` stays put, and the next call
  // tries the same frame again.
  const auto frame = slice(pending_, consumed_, kPrologueSize + (*prologue)[kLenOffset] + kLrcSize);
  if (!frame) return std::nullopt;
  consumed_ += frame->size();
  return toBytes(*frame);
}

std::optional<MPIResponseData> ChainJoiner::add(ByteView frame) {
  MPIResponseData part = MPIResponseData::parseResponse(frame);
  if (joined_.empty()) {
    // A chain bit implies that the PCB, and the NAD before it, were read. The new prologue keeps
    // only the unsolicited bit, so PCB 41 becomes 40 and the joined bytes parse as a frame with
    // status words.
    if (!part.isChainResponse()) return part;
    // The length is only a placeholder: the whole may be longer than a byte can say.
    joined_ = {*part.nad, static_cast<std::uint8_t>(*part.pcb & kUnsolicitedBit), kMaxLen};
  }
  append(joined_, part.body);
  if (part.isChainResponse()) return std::nullopt;
  // Even a last frame that is too short gives three bytes, or the end of the body would pass for the status.
  append(joined_, Bytes{part.sw1.value_or(0), part.sw2.value_or(0), part.lrc.value_or(0)});
  // Emptied in the same step, so that the next frame starts a new reply. The LRC is the last
  // frame's and does not cover the whole.
  return MPIResponseData::parseResponse(std::exchange(joined_, {}));
}

std::optional<MPIResponseData> ReplyAssembler::next() {
  while (const auto frame = splitter_.next()) {
    if (auto reply = joiner_.add(*frame)) return reply;
  }
  return std::nullopt;
}

}  // namespace tessaro::melvo

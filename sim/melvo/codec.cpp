/*
 * Encodes and decodes the reader protocol: tagged objects, and the frames that carry them. Replies
 * are cut into frames by frames. Incoming bytes wait in the CommandDecoder until next can take a
 * whole command from them, along with the raw bytes that follow a streaming command. Tagged
 * objects are written by tlv and searched by find, also inside templates.
 */
#include "sim/melvo/codec.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>

namespace tessaro::sim::mpi {
namespace {

constexpr std::uint32_t kStreamSizeTag = 0xDFA302;
constexpr std::size_t kFrameOverhead = 4;
constexpr std::size_t kShortestCommand = 8;

std::uint8_t parity(ByteView bytes) {
  return std::accumulate(bytes.begin(), bytes.end(), std::uint8_t{0}, std::bit_xor<std::uint8_t>());
}

/// Big-endian, in as few bytes as will do.
Bytes digitsOf(std::size_t number) {
  // Zero still takes one byte. 500 becomes 01 F4.
  Bytes digits{static_cast<std::uint8_t>(number)};
  while ((number >>= 8) != 0) digits.insert(digits.begin(), static_cast<std::uint8_t>(number));
  return digits;
}

Bytes frame(std::uint8_t nad, std::uint8_t pcb, ByteView content) {
  Bytes bytes{nad, pcb, static_cast<std::uint8_t>(content.size())};
  append(bytes, content);
  // With the parity byte added, the whole frame has parity 0, which decode checks.
  bytes.push_back(parity(bytes));
  return bytes;
}

std::optional<Command> decode(ByteView bytes) {
  // A command must fit in one frame, so any PCB but 0 is refused. Eight bytes are the four of the
  // frame and the four of code, p1 and p2, which is why the reads below need no check.
  if (bytes.size() < kShortestCommand || bytes[1] != 0 || parity(bytes) != 0) return std::nullopt;
  Command command{.nad = bytes[0]};
  ByteReader reader(bytes.subspan(3, bytes[2]));
  command.code = *reader.u16be();
  command.p1 = *reader.u8();
  command.p2 = *reader.u8();
  // A single byte left over is le. With more, the first is the data's length: 02 AA BB 00 is the
  // data AA BB and an le of 00.
  if (reader.remaining() > 1) {
    const auto data = reader.bytes(*reader.u8());
    if (!data || data->empty()) return std::nullopt;
    command.data = toBytes(*data);
  }
  command.le = reader.u8();
  if (!reader.atEnd()) return std::nullopt;
  return command;
}

}  // namespace

Bytes concat(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const auto& piece : pieces) append(all, piece);
  return all;
}

Bytes tlv(std::uint32_t tag, ByteView value) {
  Bytes length = digitsOf(value.size());
  // From 128 on, a leading byte tells how many length bytes follow: 200 is 81 C8 and 300 is 82 01
  // 2C.
  if (value.size() >= 0x80) length.insert(length.begin(), static_cast<std::uint8_t>(0x80 + length.size()));
  return concat({digitsOf(tag), length, toBytes(value)});
}

Bytes tlv(std::uint32_t tag, std::string_view text) { return tlv(tag, asBytes(text)); }

std::optional<Bytes> find(ByteView objects, std::uint32_t tag) {
  ByteReader reader(objects);
  while (const auto first = reader.u8()) {
    std::uint32_t number = *first;
    // Five low bits set announce more tag bytes, and each of those with its top bit set announces
    // another: DF AE 57 is one tag.
    for (bool more = (number & 0x1F) == 0x1F; more; more = (number & 0x80) != 0) {
      number = number << 8 | reader.u8().value_or(0);
    }
    std::optional<std::uint64_t> length = reader.u8();
    if (length > 0x80u) length = *length <= 0x84 ? reader.bigEndian(*length - 0x80) : std::nullopt;
    const auto value = length ? reader.bytes(*length) : std::nullopt;
    // A length that is missing, too wide or past the end stops the search, as the next object
    // cannot be located.
    if (!value) break;
    if (number == tag) return toBytes(*value);
    // Bit 0x20 marks a template, whose contents are searched before the objects after it.
    if ((*first & 0x20) == 0) continue;
    if (auto inner = find(*value, tag)) return inner;
  }
  return std::nullopt;
}

Bytes frames(const Reply& reply, std::size_t maxBody, std::uint8_t nad) {
  const std::uint8_t pcb = reply.unsolicited ? 0x40 : 0x00;
  ByteView rest = reply.body;
  Bytes all;
  // A body of 500 with a maxBody of 200 gives two chained frames of 200 and a last one of 100 plus
  // the status. maxBody must be from 1 to 253, so that the loop advances and the status still fits
  // the one-byte length.
  for (; rest.size() > maxBody; rest = rest.subspan(maxBody)) append(all, frame(nad, pcb | 0x01, rest.first(maxBody)));
  append(all, frame(nad, pcb, ByteWriter{}.bytes(rest).u16be(reply.status).view()));
  return all;
}

std::size_t Command::number(std::uint32_t tag) const {
  std::size_t number = 0;
  for (const std::uint8_t digit : find(tag).value_or(Bytes{})) number = number << 8 | digit;
  return number;
}

std::optional<Command> CommandDecoder::next() {
  while (!current_) {
    // The first test guards the read of the length byte in the second.
    if (pending_.size() < kFrameOverhead || pending_.size() < kFrameOverhead + pending_[2]) return std::nullopt;
    current_ = decode(take(kFrameOverhead + pending_[2]));
    // A bad frame is dropped whole and counted, and the loop goes on to the next.
    if (!current_) ++badFrames_;
    streamSize_ = current_ && current_->code == kStreamBinary ? current_->number(kStreamSizeTag) : 0;
  }
  // The command stays in current_ between calls until all its raw bytes are in.
  if (pending_.size() < streamSize_) return std::nullopt;
  current_->streamed = take(streamSize_);
  return std::exchange(current_, std::nullopt);
}

// streamSize_ can stay, since the next decoded frame sets it anew; the count of bad frames is
// kept.
void CommandDecoder::reset() {
  pending_.clear();
  current_.reset();
}

// The caller must have checked that count bytes are pending.
Bytes CommandDecoder::take(std::size_t count) {
  Bytes taken = toBytes(ByteView(pending_).first(count));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  return taken;
}

}  // namespace tessaro::sim::mpi

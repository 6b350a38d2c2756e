/*
 * Wraps frames for the Bluetooth links and cuts the bytes that they deliver back into frames.
 * Stuffed frames are bounded by AA and BB, C08 frames travel in packets with a marker, a length
 * and a checksum, and C11 and C10 frames are found by the length that their first bytes imply. The
 * reassembler gathers bytes in one buffer, and each format has its own way to take frames from the
 * front of it. C08 alone needs a second buffer, for a frame that is spread over several packets.
 */
#include "tessaro/navok/transport/bluetooth_framing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "tessaro/core/checksum.h"
#include "tessaro/navok/peer_names.h"
#include "tessaro/navok/transport/frame_checks.h"
#include "tessaro/navok/transport/frames.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

constexpr std::uint8_t kStuffingEnd = 0xBB;
constexpr std::uint8_t kStuffingEscape = 0xCC;
/// A marker, a length and a checksum.
constexpr std::size_t kC08PacketOverhead = 3;

bool needsStuffing(std::uint8_t byte) {
  return byte == kStuffingStart || byte == kStuffingEnd || byte == kStuffingEscape;
}

// An escape is dropped only ahead of a byte that needs one, and that byte is then copied without
// being looked at again: CC CC BB gives CC BB. A CC before any other byte, or at the very end, is
// kept.
Bytes unescaped(ByteView bytes) {
  Bytes plain;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == kStuffingEscape && i + 1 < bytes.size() && needsStuffing(bytes[i + 1])) ++i;
    plain.push_back(bytes[i]);
  }
  return plain;
}

// A final BB ends the frame only if an even number of CC stands before it, because each pair is
// one escaped CC. 01 CC BB ends in a data byte, while 01 CC CC BB ends in a mark.
bool hasEndMark(ByteView bytes) {
  if (bytes.empty() || bytes.back() != kStuffingEnd) return false;
  const auto lastOther =
      std::find_if(bytes.rbegin() + 1, bytes.rend(), [](auto byte) { return byte != kStuffingEscape; });
  const auto escapes = lastOther - (bytes.rbegin() + 1);
  return escapes % 2 == 0;
}

Bytes withChecksum(ByteWriter& packet) { return packet.u8(calculateC08_BleChecksum(packet.view())).take(); }

bool isWholeC08Frame(ByteView frame, int subProtocolVersion) {
  ByteReader reader(frame);
  const auto id = reader.u8();
  if (!id) return false;
  const bool isLong = hasLongC08Length(*id, subProtocolVersion);
  if (isLong && !reader.skip(1)) return false;
  const auto length = reader.bigEndian(isLong ? 2 : 1);
  // The length does not count the byte that closes the frame, hence more than the length must
  // remain. With a one-byte length of 2, the frame needs five bytes: ID, length, two of data and
  // one more.
  return length && reader.remaining() > *length;
}

constexpr std::array<std::uint8_t, 6> kShortC10Commands{0x11, 0x13, 0x21, 0xD1, 0xD5, 0xF1};
constexpr std::array<std::uint8_t, 3> kCountedC10Commands{0x15, 0xD3, 0x23};

bool startsC10Frame(std::uint8_t first, std::uint8_t second) {
  return first == 0 &&
         std::ranges::count(kShortC10Commands, second) + std::ranges::count(kCountedC10Commands, second) > 0;
}

/// Nothing until enough of the frame is there to tell.
std::optional<std::size_t> lengthOfC10Frame(ByteView start) {
  // The caller makes sure that the two bytes of the command are there.
  ByteReader reader(start.subspan(2));
  const auto status = reader.u16be();
  if (!status) return std::nullopt;
  // A status other than 0, or a short command, ends the frame after the status, at four bytes.
  // Otherwise a length follows: 00 15 00 00 00 03 announces 2 + 4 + 3 = 9 bytes.
  if (status != 0 || std::ranges::count(kShortC10Commands, start[1]) > 0) return 2 + reader.position();
  const auto length = reader.u16be();
  if (!length) return std::nullopt;
  return 2 + reader.position() + *length;
}

}  // namespace

// The frame 01 AA 02 becomes AA 01 CC AA 02 BB.
Bytes addByteStuffing(ByteView frame) {
  ByteWriter stuffed;
  stuffed.u8(kStuffingStart);
  for (const std::uint8_t byte : frame) {
    if (needsStuffing(byte)) stuffed.u8(kStuffingEscape);
    stuffed.u8(byte);
  }
  return stuffed.u8(kStuffingEnd).take();
}

Bytes removeByteStuffing(ByteView frame) {
  constexpr std::size_t kShortestMarkedFrame = 4;
  if (frame.empty() || frame[0] != kStuffingStart) return toBytes(frame);
  Bytes plain = unescaped(frame);
  // The size is measured after the escapes are gone, so AA CC BB BB counts as three bytes and
  // comes back as AA BB BB.
  if (plain.size() < kShortestMarkedFrame) return plain;
  return {plain.begin() + 1, plain.end() - 1};
}

// The subtraction wraps around at 256: the bytes F0 01 05 add up to F6, so the checksum is 0A.
std::uint8_t calculateC08_BleChecksum(ByteView bytes) { return static_cast<std::uint8_t>(0U - sumCheckByte(bytes)); }

std::vector<Bytes> repackageForC08_BLE_Array(ByteView frame, std::size_t subDataSize) {
  if (frame.size() < 2) return {};
  const ByteView body = frame.subspan(1);
  // An acknowledgement is not wrapped in a data packet. Its last byte gives way to the packet
  // checksum.
  if (body[0] == kAckCommand) return {withChecksum(ByteWriter{}.bytes(body.first(body.size() - 1)))};

  // The upper limit is what the one-byte length can hold, and a size of 0 would never get through
  // the body. A body of 200 bytes with a size of 80 gives chunks of 80, 80 and 40.
  const std::size_t chunkSize = std::clamp<std::size_t>(subDataSize, 1, 0xFF);
  std::vector<Bytes> packets;
  for (ByteReader reader(body); !reader.atEnd();) {
    const ByteView chunk = *reader.bytes(std::min(chunkSize, reader.remaining()));
    packets.push_back(withChecksum(ByteWriter{}.u8(kC08DataPacket).u8(chunk.size()).bytes(chunk)));
  }
  return packets;
}

void Reassembler::appendStuffed(ByteView data) {
  if (!pending_.empty() || startsWith(data, Bytes{kStuffingStart})) append(data);
}

void Reassembler::clear() {
  pending_.clear();
  // Half a C08 frame left here would be joined to the first packets of the next one.
  collected_.clear();
}

std::vector<Bytes> Reassembler::takeC11() {
  // The old answer is taken as all that is pending, with its stuffing still on.
  if (pending_.size() > 2 && pending_[0] == kStuffingStart && isOldCommandProtocolPrefix(pending_)) {
    return {std::exchange(pending_, {})};
  }
  std::vector<Bytes> frames;
  while (const auto length = getExpectedCommandLength_C11(pending_)) {
    if (pending_.size() < *length) break;
    frames.push_back(takeFront(*length));
  }
  return frames;
}

std::vector<Bytes> Reassembler::takeC08(int subProtocolVersion) {
  constexpr std::array kMarkers{kC08DataPacket, kAckCommand};
  std::vector<Bytes> frames;
  for (;;) {
    // Bytes ahead of the first marker cannot begin a packet and are dropped.
    pending_.erase(pending_.begin(), std::ranges::find_first_of(pending_, kMarkers));
    // F0 05 needs 5 + 3 = 8 bytes; until they are there, the packet stays pending.
    if (pending_.size() < 2 || pending_.size() < pending_[1] + kC08PacketOverhead) return frames;
    const Bytes packet = takeFront(pending_[1] + kC08PacketOverhead);
    const ByteView chunk = ByteView(packet).subspan(2, packet[1]);
    // A packet that is complete by itself is passed on with its marker, length and checksum,
    // whereas a frame joined from several packets is passed on bare. An acknowledgement between
    // two such packets leaves the collected part untouched.
    if (packet[0] == kAckCommand || (collected_.empty() && isWholeC08Frame(chunk, subProtocolVersion))) {
      frames.push_back(packet);
      continue;
    }
    tessaro::append(collected_, chunk);
    if (isWholeC08Frame(collected_, subProtocolVersion)) frames.push_back(std::exchange(collected_, {}));
  }
}

std::vector<Bytes> Reassembler::takeC10() {
  std::vector<Bytes> frames;
  for (;;) {
    auto start = std::ranges::adjacent_find(pending_, startsC10Frame);
    // A last zero may turn out to start a frame.
    if (start == pending_.end() && !pending_.empty() && pending_.back() == 0) --start;
    // When no start is found, this empties the buffer except for a last zero.
    pending_.erase(pending_.begin(), start);
    const auto length = pending_.size() >= 2 ? lengthOfC10Frame(pending_) : std::nullopt;
    if (!length || pending_.size() < *length) return frames;
    frames.push_back(takeFront(*length));
  }
}

bool Reassembler::endsWithStuffedFrame() const { return hasEndMark(pending_); }

std::vector<Bytes> Reassembler::takeStuffed() {
  // Inside a stuffed frame an AA has a CC ahead of it, so BB directly followed by AA occurs only
  // where one frame ends and the next begins.
  constexpr std::array kBoundary{kStuffingEnd, kStuffingStart};
  constexpr std::size_t kShortestFrame = 3;
  std::vector<Bytes> frames;
  while (!pending_.empty()) {
    const auto boundary = std::ranges::search(pending_, kBoundary);
    // The piece includes the BB and leaves the AA to open the next one. Without a boundary, the
    // rest is the last piece.
    const Bytes piece = takeFront(boundary.empty() ? pending_.size() : boundary.begin() - pending_.begin() + 1);
    // A piece that passes has both marks and so at least two bytes, which keeps the subtraction
    // below from wrapping around.
    if (piece[0] != kStuffingStart || !hasEndMark(piece)) continue;
    Bytes frame = unescaped(ByteView(piece).subspan(1, piece.size() - 2));
    if (frame.size() < kShortestFrame) {
      platform::console::write(fmt::format("BTv4Log LenErr {}", 2 * frame.size()));
    } else {
      frames.push_back(std::move(frame));
    }
  }
  return frames;
}

// The count must not exceed what is pending; callers check this first.
Bytes Reassembler::takeFront(std::size_t count) {
  const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(count);
  Bytes front(pending_.begin(), end);
  pending_.erase(pending_.begin(), end);
  return front;
}

}  // namespace tessaro::navok

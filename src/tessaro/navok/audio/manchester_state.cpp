/*
 * Packs bits into bytes in one of two buffers while the other holds the finished packet. A packet
 * ends when `ChangeState` goes from receiving to idle, or when `CheckPacketComplete` finds that
 * the announced length has come; `endDetection_` decides which. Either way `complete` swaps the
 * buffers, and `GetPacket` reads the one just filled.
 */
#include "tessaro/navok/audio/manchester_state.h"

#include <algorithm>

namespace tessaro::navok {
namespace {

constexpr std::uint8_t kFirstBit = 0x80;
constexpr std::size_t kLongestAnnouncedPayload = 400;
/// Even a shorter packet is complete only once this many bytes have come.
constexpr std::size_t kFewestBytes = 5;

// First bytes with a header of their own kind.
constexpr std::uint8_t kLongHeader = 0x55;
constexpr std::uint8_t kShortHeader = 0xF1;

}  // namespace

void AE1_ManchesterState::ChangeState(DecoderState state) {
  if (state == state_) return;
  const bool endsInSilence =
      state_ == DecoderState::receiving && state == DecoderState::idle && endDetection_ == EndDetection::bySilence;
  // Has to come before the count is reset below. The bits of an unfinished byte are dropped.
  if (endsInSilence) complete(byteCount_);
  if (state == DecoderState::preamble) isPacketReady_ = false;
  if (state != DecoderState::receiving) {
    byteCount_ = 0;
    bitMask_ = kFirstBit;
  }
  state_ = state;
}

void AE1_ManchesterState::ReceiveBit(bool bit) {
  std::uint8_t& byte = buffers_[filling_][byteCount_];
  // The buffer may still hold an older packet, so a 0 has to clear its bit.
  byte = bit ? byte | bitMask_ : byte & ~bitMask_;
  bitMask_ >>= 1;
  if (bitMask_ != 0) return;
  bitMask_ = kFirstBit;
  // Stops at 2047, so that further bytes overwrite the spare last one.
  if (byteCount_ < kLongestPacket) ++byteCount_;
  if (endDetection_ == EndDetection::byLength) CheckPacketComplete();
}

ByteView AE1_ManchesterState::GetPacket() {
  isPacketReady_ = false;
  return ByteView(buffers_[1 - filling_]).first(readyLength_);
}

std::size_t AE1_ManchesterState::headerSize() const {
  const std::uint8_t first = buffers_[filling_][0];
  if (first == kLongHeader) return 6;
  if (first == kShortHeader) return 3;
  return (first >= 0x15 && first <= 0x19) || first == 0x20 ? 4 : 0;
}

std::size_t AE1_ManchesterState::payloadLength() const {
  const ByteView packet = buffers_[filling_];
  if (packet[0] == kShortHeader) return packet[1];
  const std::size_t length = *ByteReader(packet.subspan(packet[0] == kLongHeader ? 2 : 1)).u16le();
  return std::min(length, kLongestAnnouncedPayload);
}

void AE1_ManchesterState::CheckPacketComplete() {
  if (headerSize() == 0) {
    ChangeState(DecoderState::idle);
    return;
  }
  const std::size_t length = headerSize() + payloadLength();
  // After the first byte, the length is still read from what the buffer held before; by the fifth,
  // the real length bytes are there. F1 01 announces 3 + 1 = 4 bytes but waits for five.
  if (byteCount_ < std::max(length, kFewestBytes)) return;
  ChangeState(DecoderState::idle);
  complete(length);
}

void AE1_ManchesterState::complete(std::size_t length) {
  // A packet that has not been taken keeps its buffer, and the new one is lost.
  if (isPacketReady_) return;
  filling_ = 1 - filling_;
  readyLength_ = length;
  isPacketReady_ = true;
}

}  // namespace tessaro::navok

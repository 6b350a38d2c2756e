#include "tessaro/swiper/manchester_state.h"

#include <algorithm>

namespace tessaro::swiper {
namespace {

/// The length field lies within the first four bytes, and is acted on from the fifth.
constexpr std::size_t kBytesBeforeLengthCounts = 5;
constexpr std::size_t kLongestPayload = 400;

/// Header and payload. 0 for a first byte that begins no known header.
std::size_t announcedLength(std::span<const std::uint8_t> bytes) {
  const auto payloadAt = [bytes](std::size_t offset) {
    return std::min<std::size_t>(bytes[offset] | bytes[offset + 1] << 8, kLongestPayload);
  };
  if (bytes[0] >= 0x15 && bytes[0] <= 0x19) return 5 + payloadAt(1);
  if (bytes[0] == 0x55) return 7 + payloadAt(2);
  if (bytes[0] == 0xF1) return 4 + bytes[1];
  return 0;
}

}  // namespace

void Reader_ManchesterState::Reset() {
  const EndDetectingMethod method = method_;
  *this = {};
  method_ = method;
}

void Reader_ManchesterState::ChangeState(ManchesterPhase phase) {
  if (phase == phase_) return;
  const bool signalEnded = phase_ == ManchesterPhase::data && phase == ManchesterPhase::idle;
  if (signalEnded && method_ == EndDetectingMethod::endOfSignal) completePacket(byteCount_);
  if (phase == ManchesterPhase::preamble) packetReady_ = false;
  if (phase != ManchesterPhase::data) rewind();
  phase_ = phase;
}

void Reader_ManchesterState::ReciveBit(bool bit) {
  incoming_[byteCount_] = static_cast<std::uint8_t>(incoming_[byteCount_] << 1 | (bit ? 1 : 0));
  if (++bitCount_ < 8) return;
  bitCount_ = 0;
  byteCount_ = std::min(byteCount_ + 1, kCapacity - 1);
  if (method_ == EndDetectingMethod::length) CheckPacketComplete();
}

std::size_t Reader_ManchesterState::GetPacket(std::span<std::uint8_t> destination) {
  const std::size_t count = std::min(packetLength_, destination.size());
  std::copy_n(packet_.begin(), count, destination.begin());
  packetReady_ = false;
  return count;
}

void Reader_ManchesterState::CheckPacketComplete() {
  if (byteCount_ < kBytesBeforeLengthCounts) return;
  const std::size_t length = announcedLength(incoming_);
  if (byteCount_ < length) return;
  completePacket(length);
  phase_ = ManchesterPhase::idle;
  rewind();
}

void Reader_ManchesterState::completePacket(std::size_t length) {
  if (packetReady_) return;
  std::copy_n(incoming_.begin(), length, packet_.begin());
  packetLength_ = length;
  packetReady_ = true;
}

void Reader_ManchesterState::rewind() {
  byteCount_ = 0;
  bitCount_ = 0;
}

}  // namespace tessaro::swiper

// Collects decoded bits into packets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaro::swiper {

enum class ManchesterPhase { idle = 0, preamble = 1, data = 2 };

enum class EndDetectingMethod {
  endOfSignal = 0,
  length = 1,  ///< By the length field of the packet's header.
};

/// One packet can wait to be fetched while the next comes in. Nothing is allocated.
class Reader_ManchesterState {
 public:
  static constexpr std::size_t kCapacity = 2048;

  /// Keeps the end-detecting method.
  void Reset();
  void SetEndDetectingMethod(EndDetectingMethod method) { method_ = method; }

  ManchesterPhase currentState() const { return phase_; }
  /// A new preamble gives up a packet that was not fetched.
  void ChangeState(ManchesterPhase phase);
  /// The highest bit of each byte comes first. Bits that make no whole byte are dropped.
  void ReciveBit(bool bit);

  bool packetReady() const { return packetReady_; }
  /// How many bytes were copied.
  std::size_t GetPacket(std::span<std::uint8_t> destination);

 private:
  using Buffer = std::array<std::uint8_t, kCapacity>;

  void CheckPacketComplete();
  void completePacket(std::size_t length);
  void rewind();

  EndDetectingMethod method_ = EndDetectingMethod::endOfSignal;
  ManchesterPhase phase_ = ManchesterPhase::idle;
  Buffer incoming_{};
  std::size_t byteCount_ = 0;
  int bitCount_ = 0;
  Buffer packet_{};
  std::size_t packetLength_ = 0;
  bool packetReady_ = false;
};

}  // namespace tessaro::swiper

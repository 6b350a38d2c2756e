// Gathers decoded bits into packets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tessaro/core/bytes.h"

namespace tessaro::navok {

enum class DecoderState { idle = 0, preamble = 1, receiving = 2 };

/// How the end of a packet is found: by the silence after it, or by the length that it announces.
enum class EndDetection { bySilence = 0, byLength = 1 };

class AE1_ManchesterState {
 public:
  static constexpr std::size_t kLongestPacket = 2047;

  DecoderState state() const { return state_; }
  void ChangeState(DecoderState state);

  EndDetection endDetection() const { return endDetection_; }
  void SetEndDetectingMethod(EndDetection method) { endDetection_ = method; }

  /// Most significant first.
  void ReceiveBit(bool bit);

  bool isPacketReady() const { return isPacketReady_; }
  /// Takes the waiting packet. The view is good until the next one is complete.
  ByteView GetPacket();

 private:
  /// Of a packet that announces its length; 0 for a first byte that no packet has.
  std::size_t headerSize() const;
  std::size_t payloadLength() const;
  void CheckPacketComplete();
  void complete(std::size_t length);

  DecoderState state_ = DecoderState::idle;
  EndDetection endDetection_ = EndDetection::bySilence;

  std::array<std::array<std::uint8_t, kLongestPacket + 1>, 2> buffers_{};
  /// The other buffer holds the waiting packet.
  std::size_t filling_ = 0;
  std::size_t byteCount_ = 0;
  std::uint8_t bitMask_ = 0x80;

  bool isPacketReady_ = false;
  std::size_t readyLength_ = 0;
};

}  // namespace tessaro::navok

// One decoder on the audio thread, and the way between it and everyone else.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "tessaro/navok/audio/manchester_decoder.h"

namespace tessaro::navok {

/// What the audio thread has to say.
enum class DecoderNotice {
  signalStart,
  /// A packet can be collected.
  signalEnd,
  /// The oldest packet was overwritten before anyone collected it.
  overflow,
};

/// Apart from `decodeSignal`, one thread at a time uses it. Settings take effect at the start of the next buffer.
class AE1_DecoderController {
 public:
  /// Called on the audio thread.
  using Listener = std::function<void(DecoderNotice)>;

  explicit AE1_DecoderController(Listener listener) : listener_(std::move(listener)) {}

  /// In bits a second; 0 or less counts as switched off.
  void SetDataRate(double rate) { inputDataRate_ = rate; }
  double inputDataRate() const { return inputDataRate_; }
  void setEndDetection(EndDetection method) { endDetection_ = method; }
  void setBatchMode(int count) { batchRequest_ = std::max(count, 0); }

  /// On the audio thread.
  void decodeSignal(std::span<const std::int16_t> samples);

  /// The oldest packet that has not been collected. Empty if there is none, and once for each that was overwritten.
  Bytes getSignalResult();

 private:
  static constexpr std::size_t kSlots = 3;
  static constexpr std::size_t kSlotSize = 2000;
  static constexpr int kNoRequest = -1;

  /// Atomic throughout, because the audio thread overwrites a slot without asking whether it is being read.
  struct Slot {
    std::array<std::atomic<std::uint8_t>, kSlotSize> bytes{};
    std::atomic<std::size_t> length{0};
  };

  void store(ByteView packet);

  const Listener listener_;
  AE1_ManchesterRealTimeDecoder decoder_;

  std::atomic<double> inputDataRate_{0};
  std::atomic<EndDetection> endDetection_{EndDetection::byLength};
  std::atomic<int> batchRequest_{kNoRequest};

  std::array<Slot, kSlots> slots_;
  // Packets whose storing has begun, whose storing has ended, and that have been collected.
  std::atomic<std::uint64_t> begun_{0};
  std::atomic<std::uint64_t> stored_{0};
  std::atomic<std::uint64_t> collected_{0};
};

}  // namespace tessaro::navok

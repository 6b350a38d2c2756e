// The tones that tell a swiper what to do.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "tessaro/platform/audio/streams.h"

namespace tessaro::swiper {

/// Plays a burst of 0.2 s, and then silence until it is stopped. One thread controls it.
class ReaderPowerGenerator {
 public:
  static constexpr int kSwipeFrequency = 5000;
  static constexpr int kKsnFrequency = 500;

  /// A failure writes its error record and leaves the generator stopped.
  void StartQueue(int toneFrequency);
  /// Plays 40 ms of the tone that switches the reader off, and then stops by itself.
  void switchOff() { switchingOff_ = true; }
  /// At once.
  void StopQueue();
  bool isRunning() const { return queue_ && queue_->isRunning(); }

 private:
  void AQBufferCallback(std::span<std::uint8_t> output);

  int toneFrequency_ = kSwipeFrequency;
  std::int64_t framesSinceStart_ = 0;
  std::atomic<bool> switchingOff_{false};
  std::unique_ptr<platform::OutputQueue> queue_;
};

}  // namespace tessaro::swiper

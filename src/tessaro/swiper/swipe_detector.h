// Tells from the energy around 2000 Hz when a swipe begins and ends.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "tessaro/platform/time/clock.h"

namespace tessaro::swiper {

inline constexpr int kSampleRate = 44100;
/// The detector counts time in buffers of this length.
inline constexpr platform::Duration kBufferDuration = 20ms;
inline constexpr std::size_t kSamplesPerBuffer = kSampleRate / (1s / kBufferDuration);

/// 3 dB down at 1950 and 2050 Hz.
class BandPassFilter {
 public:
  /// The mean square of the filtered samples, of which there must be some. Each buffer continues the one before.
  double meanEnergy(std::span<const std::int16_t> samples);

 private:
  // Newest first.
  std::array<double, 4> inputs_{};
  std::array<double, 4> outputs_{};
};

/// The audio thread feeds it; any thread may read it or set its limit.
class Reader_DecodeMagController {
 public:
  enum class State { idle = 0, waiting = 1, swiping = 2, finished = 3, timedOut = 4, overlong = 5 };

  /// Waits for a swipe, for 32 s. Only while nothing feeds it.
  void Reset();
  void SetTimeoutLimit(platform::Duration limit) { timeoutLimit_ = limit / kBufferDuration; }
  State InputDbLevel(double energy);

  State decodeState() const { return state_; }
  /// Whether the signal has lasted long enough to be a card.
  bool isLongSwipe() const;

 private:
  State nextState(double energy);

  std::atomic<State> state_{State::idle};
  std::atomic<int> swipingBuffers_{0};
  std::atomic<std::int64_t> timeoutLimit_{0};
  std::int64_t elapsedBuffers_ = 0;
  int swipeElapsedBuffers_ = 0;
};

}  // namespace tessaro::swiper

// The jack's two wires as timelines. A position counts frames, at some rate, from the moment the jack was made.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <vector>

#include "sim/kit/audio_jack.h"

namespace tessaro::sim {

/// The first position at or after that time, and the reverse.
std::int64_t positionAt(platform::Duration time, int rate);
platform::Duration timeAt(std::int64_t position, int rate);

/// Adds up what the streams play, at `AudioJack::kRate`.
class OutputLine {
 public:
  /// The position of the next frame to be taken.
  std::int64_t position() const { return position_; }
  bool isEmpty() const { return sums_.empty(); }
  /// For an empty line only.
  void skipTo(std::int64_t position) { position_ = position; }

  void add(std::span<const platform::StereoFrame> frames, std::int64_t position, int rate);
  void take(std::span<platform::StereoFrame> frames);

 private:
  struct Sum {
    std::int32_t left = 0;
    std::int32_t right = 0;
  };

  std::int64_t position_ = 0;
  std::vector<Sum> sums_;
};

/// Holds what the peer sends, for any number of recordings to read.
class MicrophoneLine {
 public:
  void send(Samples samples, int rate, platform::Duration now, platform::Duration delay);
  /// When the last signal ends.
  platform::Duration end() const;
  /// Drops what lies after that time.
  void cut(platform::Duration now);
  void setNoise(double deviation, unsigned seed);

  void read(std::span<std::int16_t> samples, std::int64_t position, int rate);

 private:
  struct Signal {
    std::int64_t end() const { return start + std::ssize(samples); }

    Samples samples;
    int rate = 0;
    std::int64_t start = 0;
  };

  std::deque<Signal> signals_;
  double noiseDeviation_ = 0;
  std::mt19937 random_;
  std::normal_distribution<double> noise_;
};

}  // namespace tessaro::sim

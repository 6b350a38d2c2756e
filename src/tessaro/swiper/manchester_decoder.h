// Turns samples into packets: filter, square, time the edges, and read the intervals as Manchester bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tessaro/swiper/manchester_state.h"

namespace tessaro::swiper {

/// The latest values of a signal; `[0]` is the newest.
template <typename T>
class History {
 public:
  static constexpr std::size_t kSize = 64;

  void push(T value) { values_[++newest_ % kSize] = value; }
  T& operator[](std::size_t age) { return values_[(newest_ - age) % kSize]; }
  T operator[](std::size_t age) const { return values_[(newest_ - age) % kSize]; }

 private:
  std::array<T, kSize> values_{};
  std::size_t newest_ = 0;
};

/// The sum of the last `N` values; zeros count for those not yet added.
template <std::size_t N>
class RunningSum {
 public:
  static constexpr int kSize = N;

  void add(int value) {
    sum_ += value - values_[next_];
    values_[next_] = value;
    next_ = (next_ + 1) % N;
  }
  int sum() const { return sum_; }
  std::size_t nextSlot() const { return next_; }

 private:
  std::array<int, N> values_{};
  std::size_t next_ = 0;
  int sum_ = 0;
};

/// Does a bounded amount of work for each sample, and allocates nothing.
class Reader_ManchesterRealTimeDecoder {
 public:
  enum class SamplingRate { hz44100 = 44100, hz16000 = 16000 };

  static std::string_view getVersion() { return "1.0.4"; }

  /// Keeps the rates and the end-detecting method.
  void Reset();
  /// 0 to 9 stand for 1000 to 10000 bit/s, and anything else for 4000, which is also the default.
  void SetDataRate(int code);
  void SetSamplingRate(SamplingRate rate);
  void SetEndDetectingMethod(EndDetectingMethod method) { state_.SetEndDetectingMethod(method); }

  /// Whether a packet is waiting.
  bool InputSample(std::int16_t sample);
  std::size_t GetPacket(std::span<std::uint8_t> destination) { return state_.GetPacket(destination); }
  ManchesterPhase GetState() const { return state_.currentState(); }

 private:
  enum class Edge { none, rising, falling };

  static constexpr int kIdleThreshold = 300;
  static constexpr std::int64_t kNoInterval = 99999;

  struct Thresholds {
    int high = kIdleThreshold;
    int low = -kIdleThreshold;
    RunningSum<24> maxima;
    RunningSum<24> minima;
  };

  struct Signal {
    History<double> raw;
    History<double> filtered;
    /// +1, -1, or 0 until a threshold is first crossed.
    History<int> square;
    Thresholds thresholds;

    Edge lastEdge = Edge::none;
    std::int64_t samplesSinceEdge = 0;
    std::int64_t previousInterval = kNoInterval;

    int preambleCount = 0;
    RunningSum<48> preambleIntervals;
    bool currentBit = false;
    /// The first interval of the last bit if that was a repeat, and 0 if it was a change.
    std::int64_t halfBitInterval = 0;
    bool skipNextEdge = false;
  };

  double lowPass() const;
  void square(double value);
  Edge edge() const;
  void takeEdge(Edge edge);
  void takeIdleInterval(std::int64_t interval);
  void takePreambleInterval(std::int64_t interval, Edge edge);
  void takeDataInterval(std::int64_t interval);
  bool beginsData(std::int64_t interval) const;
  void addPreamblePeriod(std::int64_t interval);
  void recordPeak(Edge edge);
  void reCalculateTh();
  void dropToIdle();
  /// Whether a length in samples lies between two lengths in bits, both included.
  bool WithInPeriod(double samples, double low, double high) const;

  SamplingRate samplingRate_ = SamplingRate::hz44100;
  int dataRate_ = 4000;
  double samplesPerBit_ = 44100.0 / 4000;
  Reader_ManchesterState state_;
  Signal signal_;
};

}  // namespace tessaro::swiper

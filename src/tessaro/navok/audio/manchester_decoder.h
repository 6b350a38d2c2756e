// Turns the microphone signal, sample by sample, into packets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessaro/navok/audio/manchester_state.h"

namespace tessaro::navok {

/// Filters the signal, slices it into two levels, and reads bits from the intervals between its edges. It belongs to
/// one thread and never allocates. The last two to five intervals before a silence are never decoded.
class AE1_ManchesterRealTimeDecoder {
 public:
  static constexpr std::string_view kVersion = "133";

  AE1_ManchesterRealTimeDecoder() { SetDataRate(4000); }

  /// In bits a second. A rate below 1 is ignored.
  void SetDataRate(int rate);
  void SetEndDetectingMethod(EndDetection method) { packets_.SetEndDetectingMethod(method); }
  /// Of the next `count` packets, only the first needs a full preamble.
  void startBatchMode(int count);

  /// Whether a packet is waiting, which has to be taken before the next sample.
  bool InputSample(std::int16_t sample);
  ByteView GetPacket() { return packets_.GetPacket(); }
  DecoderState GetState() const { return packets_.state(); }

 private:
  /// Indexed by a running count, so that looking back is a subtraction.
  template <typename T, std::size_t Size>
  struct Ring : std::array<T, Size> {
    T& operator[](std::uint64_t count) { return std::array<T, Size>::operator[](count % Size); }
  };

  static constexpr std::size_t kHistory = 64;
  static constexpr std::size_t kPeaks = 24;
  static constexpr std::size_t kHalfPeriods = 48;
  static constexpr std::uint32_t kNoInterval = 99999;
  static constexpr int kRestingThreshold = 300;

  /// 0 until the signal has crossed a threshold for the first time.
  using Level = std::int8_t;
  enum class Edge { none, rising, falling };
  enum class Batch { off, armed, active };

  struct Peaks {
    std::array<double, kPeaks> values{};
    std::size_t next = 0;

    void add(double value);
    /// Entries that have not been written count as 0.
    int halfOfMean() const;
  };

  double filter(std::int16_t sample);
  void slice(double value);
  void removeGlitch(std::size_t width);
  void onEdge(Edge edge);
  void onIdleEdge(std::uint32_t interval);
  void onPreambleEdge(Edge edge, std::uint32_t interval);
  bool isStartBit(std::uint32_t interval) const;
  void startReceiving();
  void onDataEdge(Edge edge, std::uint32_t interval);
  /// Emits the bits that the oldest intervals stand for, and says how many intervals that used; 0 if they fit nothing.
  std::size_t decide();
  void addPreamblePeriod(std::uint32_t interval);
  void trackPeak(Edge edge);
  void reCalculateTh();
  void relaxThresholds();
  void giveUp();
  /// Whether that many samples are between `from` and `to` bit periods, inclusive.
  bool lasts(double samples, double from, double to) const {
    return samples >= from * period_ && samples <= to * period_;
  }

  AE1_ManchesterState packets_;
  int dataRate_ = 0;
  /// Samples a bit.
  double period_ = 0;

  /// Samples so far, and the index of the newest in the three rings.
  std::uint64_t now_ = 0;
  Ring<double, kHistory> raw_{};
  Ring<double, kHistory> filtered_{};
  Ring<Level, kHistory> levels_{};
  /// Samples for which the filter stays on after a preamble was first seen.
  int warmUp_ = 0;

  int highThreshold_ = kRestingThreshold;
  int lowThreshold_ = -kRestingThreshold;
  Peaks highPeaks_;
  Peaks lowPeaks_;

  Edge previousEdge_ = Edge::none;
  std::uint64_t lastEdgeAt_ = 0;
  std::uint32_t previousInterval_ = kNoInterval;
  int samplesSinceEdge_ = 0;

  std::uint64_t preambleEdges_ = 0;
  Ring<int, kHalfPeriods> halfPeriods_{};

  Ring<std::uint32_t, 20> intervals_{};
  std::uint64_t intervalsStored_ = 0;
  std::uint64_t intervalsUsed_ = 0;
  bool lastBit_ = true;

  Batch batch_ = Batch::off;
  int batchCount_ = 0;
};

}  // namespace tessaro::navok

// The simulated UvoMag reader's ear and voice.
#pragma once

#include <optional>

#include "sim/kit/audio_jack.h"
#include "tessaro/core/bytes.h"

namespace tessaro::sim {

inline constexpr int kUvoMagSampleRate = 48000;

/// One packet as the reader sends it.
Samples uvoMagSignal(ByteView packet, bool inverted = false);

/// Finds command frames and power tones in what the jack plays, by timing the periods between the two channels.
class UvoMagDemodulator {
 public:
  /// A frame, when this is the sample that ends it.
  std::optional<Bytes> take(platform::StereoFrame frame);
  /// The frequency of a tone that has been steady for a while, or 0.
  int tone() const;

 private:
  std::optional<Bytes> takePeriod(int length);
  void takeDataPeriod(int length);

  bool low_ = false;
  int periodLength_ = 0;
  int steadyFrequency_ = 0;
  int steadyPeriods_ = 0;

  struct Reception {
    int symbolLength = 0;
    int periods = 0;
    int symbols = 0;
    Bytes bytes;
  };
  std::optional<Reception> reception_;
};

}  // namespace tessaro::sim

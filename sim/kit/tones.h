// Making and measuring plain tones.
#pragma once

#include <cstddef>
#include <span>

#include "sim/kit/audio_jack.h"

namespace tessaro::sim {

/// Begins with its high half.
Samples squareWave(double frequency, std::size_t count, int sampleRate = AudioJack::kRate,
                   std::int16_t amplitude = 16000);

Samples leftChannel(std::span<const platform::StereoFrame> frames);

struct Tone {
  /// From the first rising edge to the last; 0 with fewer than two.
  double frequency = 0;
  /// From the first sample that is not silent to the last.
  double seconds = 0;
  int peak = 0;
};

Tone measureTone(std::span<const std::int16_t> samples, int sampleRate = AudioJack::kRate);

}  // namespace tessaro::sim

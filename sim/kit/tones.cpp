/*
 * Makes square waves and works out the frequency, length and peak of a run of samples.
 */
#include "sim/kit/tones.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace tessaro::sim {

Samples squareWave(double frequency, std::size_t count, int sampleRate, std::int16_t amplitude) {
  Samples samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Worked out afresh from the index, so rounding does not pile up over a long tone. At 1000 Hz
    // and 8000 samples a second, samples 0 to 3 give 0 (high) and 4 to 7 give 1 (low).
    const auto halfPeriod = static_cast<std::size_t>(2 * frequency * static_cast<double>(i) / sampleRate);
    samples[i] = halfPeriod % 2 == 0 ? amplitude : static_cast<std::int16_t>(-amplitude);
  }
  return samples;
}

Samples leftChannel(std::span<const platform::StereoFrame> frames) {
  Samples samples(frames.size());
  std::ranges::transform(frames, samples.begin(), &platform::StereoFrame::left);
  return samples;
}

Tone measureTone(std::span<const std::int16_t> samples, int sampleRate) {
  Tone tone;
  std::optional<std::size_t> firstSound;
  std::vector<std::size_t> risingEdges;
  bool low = false;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] == 0) continue;
    if (!firstSound) firstSound = i;
    tone.seconds = static_cast<double>(i - *firstSound + 1) / sampleRate;
    tone.peak = std::max(tone.peak, std::abs(samples[i]));
    // Zeros are skipped above, so a low half, a silence and a high half still make an edge; an
    // opening high half makes none.
    if (low && samples[i] > 0) risingEdges.push_back(i);
    low = samples[i] < 0;
  }
  if (risingEdges.size() >= 2) {
    const auto periods = static_cast<double>(risingEdges.size() - 1);
    // Edges at 8, 16 and 24 are two periods in 16 samples: 1000 Hz at a rate of 8000.
    tone.frequency = periods * sampleRate / static_cast<double>(risingEdges.back() - risingEdges.front());
  }
  return tone;
}

}  // namespace tessaro::sim

// Bytes as the sound that a reader listens for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessaro/core/bytes.h"

namespace tessaro::navok {

/// Frames a second, in both directions.
inline constexpr int kSampleRate = 44100;

/// One value a frame.
using Wave = std::vector<std::int16_t>;

enum class WaveMode {
  /// Manchester code, or at 11025 bit/s a code of sine-shaped symbols.
  standard = 0,
  /// The same with square symbols.
  square = 1,
  // Frequency shift, whatever the bit rate: a bit is one cycle of the first tone for 0, of the second for 1.
  fsk11025And7350 = 2,
  fsk11025And5512 = 3,
  fsk1837And1225 = 4,
};

/// How many frames that many bytes take at the bit rate; none at a rate of 0.
std::size_t waveLength(std::size_t byteCount, double bitRate);

/// The wave is cut, or filled up with silence, to `frameCount`. The frequency-shift modes ignore that and allow every
/// bit the time of the longer cycle.
Wave buildWave(ByteView bytes, double bitRate, std::size_t frameCount, WaveMode mode);

}  // namespace tessaro::navok

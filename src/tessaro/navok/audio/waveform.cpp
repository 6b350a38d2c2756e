#include "tessaro/navok/audio/waveform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace tessaro::navok {
namespace {

using Symbol = std::span<const std::int16_t>;

constexpr std::int16_t kHigh = 32767;
constexpr std::int16_t kLow = -32768;
constexpr double kSymbolRate = 11025;

/// A full cycle that ends high, one that ends low, a half cycle that ends low and one that ends high.
using SymbolSet = std::array<std::array<std::int16_t, 4>, 4>;
constexpr SymbolSet kSineSymbols{{
    {0, kLow, 0, kHigh},
    {0, kHigh, 0, kLow},
    {0, -23170, kLow, -23170},
    {0, 23170, kHigh, 23170},
}};
constexpr SymbolSet kSquareSymbols{{
    {kLow, kLow, kHigh, kHigh},
    {kHigh, kHigh, kLow, kLow},
    {kLow, kLow, kLow, kLow},
    {kHigh, kHigh, kHigh, kHigh},
}};

/// A zero, the low half, and from `highFrom` on the high half.
template <std::size_t Length>
constexpr std::array<std::int16_t, Length> squareCycle(std::size_t highFrom) {
  std::array<std::int16_t, Length> cycle{};
  std::fill(cycle.begin() + 1, cycle.begin() + Length / 2, kLow);
  std::fill(cycle.begin() + highFrom, cycle.end(), kHigh);
  return cycle;
}

// The readers were tuned to these values, lopsided as some are.
constexpr std::array<std::int16_t, 4> kCycle11025{0, kLow, 0, kHigh};
constexpr std::array<std::int16_t, 6> kCycle7350{0, -28416, -28416, 0, 28160, 28160};
constexpr std::array<std::int16_t, 8> kCycle5512{0, -23296, kLow, -23296, 0, 23040, kHigh, 23048};
constexpr auto kCycle1837 = squareCycle<24>(13);
constexpr auto kCycle1225 = squareCycle<36>(18);

std::vector<bool> bitsOf(ByteView bytes) {
  std::vector<bool> bits;
  for (const std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) bits.push_back((byte >> bit & 1) != 0);
  }
  return bits;
}

void add(Wave& wave, Symbol symbol) { wave.insert(wave.end(), symbol.begin(), symbol.end()); }

/// A 0 is high and then low.
Wave manchester(ByteView bytes, double bitRate) {
  Wave wave;
  std::size_t bitCount = 0;
  for (const bool isOne : bitsOf(bytes)) {
    const auto end = static_cast<std::size_t>(static_cast<float>(++bitCount) * float{kSampleRate} / bitRate);
    wave.resize(wave.size() + (end - wave.size()) / 2, isOne ? kLow : kHigh);
    wave.resize(end, isOne ? kHigh : kLow);
  }
  return wave;
}

/// Every bit begins with a transition, and has another in its middle if it repeats the bit before.
Wave symbolCode(ByteView bytes, const SymbolSet& symbols) {
  Wave wave;
  bool previousBit = false;
  bool isHigh = true;
  for (const bool bit : bitsOf(bytes)) {
    const bool changes = bit != previousBit;
    add(wave, symbols[(changes ? 2 : 0) + (isHigh ? 0 : 1)]);
    if (changes) isHigh = !isHigh;
    previousBit = bit;
  }
  return wave;
}

Wave frequencyShift(ByteView bytes, Symbol zero, Symbol one) {
  Wave wave;
  for (const bool bit : bitsOf(bytes)) add(wave, bit ? one : zero);
  wave.resize(bytes.size() * 8 * one.size());
  return wave;
}

}  // namespace

std::size_t waveLength(std::size_t byteCount, double bitRate) {
  return bitRate > 0 ? static_cast<std::size_t>(kSampleRate / bitRate * 8 * static_cast<double>(byteCount)) : 0;
}

Wave buildWave(ByteView bytes, double bitRate, std::size_t frameCount, WaveMode mode) {
  if (mode == WaveMode::fsk11025And7350) return frequencyShift(bytes, kCycle11025, kCycle7350);
  if (mode == WaveMode::fsk11025And5512) return frequencyShift(bytes, kCycle11025, kCycle5512);
  if (mode == WaveMode::fsk1837And1225) return frequencyShift(bytes, kCycle1837, kCycle1225);
  Wave wave;
  if (std::abs(bitRate - kSymbolRate) < 1) {
    wave = symbolCode(bytes, mode == WaveMode::standard ? kSineSymbols : kSquareSymbols);
  } else if (bitRate > 0) {
    wave = manchester(bytes, bitRate);
  }
  wave.resize(frameCount);
  return wave;
}

}  // namespace tessaro::navok

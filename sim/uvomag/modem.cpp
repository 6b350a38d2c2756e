/*
 * Encodes a packet as a two-level signal, and decodes the host's audio tones back into bytes. The
 * demodulator takes one frame at a time, measures the periods between falling edges and runs a
 * small state machine: a long enough carrier, then data in four tones, then carrier again, which
 * releases the bytes. Between packets the same counters tell which steady tone is playing. State
 * carries over from frame to frame, so frames must come in order and without gaps.
 */
#include "sim/uvomag/modem.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace tessaro::sim {
namespace {

constexpr std::size_t kSamplesPerSymbol = 5;
constexpr std::int16_t kAmplitude = 100 * 256;

constexpr int kLeastDifference = 16000;
constexpr int kLongestPeriod = 100;
constexpr int kCarrier = 2000;
constexpr int kPowerUpTone = 2400;
constexpr int kLeastLeadInPeriods = 20;
/// About a tenth of a second.
constexpr int kLeastTonePeriods = 200;

constexpr int kPeriodsPerSymbol = 10;
/// Ten periods of each of the four tones, in the jack's frames.
constexpr std::array kSymbolLengths{184, 147, 129, 110};
constexpr std::array<std::uint8_t, 6> kPreamble{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};

int toneOfPeriod(int length) {
  for (const int frequency : {kCarrier, kPowerUpTone}) {
    // Accepts a period that is at most one frame off the tone's exact length.
    if (std::abs(length * frequency - AudioJack::kRate) <= frequency) return frequency;
  }
  return 0;
}

int nearestSymbol(int length) {
  // A length of 150 is 3 from 147 and 21 from 129, so it gives 1.
  const auto nearest =
      std::ranges::min_element(kSymbolLengths, {}, [length](int own) { return std::abs(own - length); });
  return static_cast<int>(nearest - kSymbolLengths.begin());
}

}  // namespace

Samples uvoMagSignal(ByteView packet, bool inverted) {
  Samples samples;
  const auto symbol = [&](bool mark) {
    samples.insert(samples.end(), kSamplesPerSymbol, mark != inverted ? kAmplitude : -kAmplitude);
  };
  // A nibble is a mark, four bits from the lowest up, each followed by its opposite, and a space:
  // 5 becomes 1 10 01 10 01 0.
  const auto nibble = [&](int value) {
    symbol(true);
    for (int bit = 0; bit < 4; ++bit) {
      const bool set = (value >> bit & 1) != 0;
      symbol(set);
      symbol(!set);
    }
    symbol(false);
  };
  // Four filler frames and the start byte come first.
  for (const std::uint8_t byte : ByteWriter{}.fill(0x55, 2).u8(0x66).bytes(packet).take()) {
    nibble(byte >> 4);
    nibble(byte & 0x0F);
  }
  return samples;
}

std::optional<Bytes> UvoMagDemodulator::take(platform::StereoFrame frame) {
  // Silence drops a packet in progress; the cap keeps the counter from growing without end.
  if (++periodLength_ > kLongestPeriod) {
    periodLength_ = kLongestPeriod;
    steadyPeriods_ = 0;
    reception_.reset();
  }
  const int difference = frame.left - frame.right;
  if (std::abs(difference) < kLeastDifference) return std::nullopt;
  const bool wasLow = std::exchange(low_, difference < 0);
  return low_ && !wasLow ? takePeriod(std::exchange(periodLength_, 0)) : std::nullopt;
}

int UvoMagDemodulator::tone() const {
  return !reception_ && steadyPeriods_ >= kLeastTonePeriods ? steadyFrequency_ : 0;
}

std::optional<Bytes> UvoMagDemodulator::takePeriod(int length) {
  const int frequency = toneOfPeriod(length);
  // Read before the next line overwrites both.
  const bool afterLeadIn = steadyFrequency_ == kCarrier && steadyPeriods_ >= kLeastLeadInPeriods;
  steadyPeriods_ = std::exchange(steadyFrequency_, frequency) == frequency ? steadyPeriods_ + 1 : 1;

  if (frequency != kCarrier) {
    if (afterLeadIn) reception_ = Reception{};
    if (reception_) takeDataPeriod(length);
    return std::nullopt;
  }
  const auto ended = std::exchange(reception_, std::nullopt);
  if (!ended || ended->bytes.size() <= kPreamble.size()) return std::nullopt;
  return Bytes(ended->bytes.begin() + kPreamble.size(), ended->bytes.end());
}

void UvoMagDemodulator::takeDataPeriod(int length) {
  Reception& reception = *reception_;
  reception.symbolLength += length;
  if (++reception.periods % kPeriodsPerSymbol != 0) return;

  const int place = reception.symbols++ % 4;
  if (place == 0) reception.bytes.push_back(0);
  // Two bits a symbol, lowest pair first: symbols 3, 0, 1, 2 make 0x93.
  reception.bytes.back() |= nearestSymbol(std::exchange(reception.symbolLength, 0)) << (2 * place);

  const bool inPreamble = reception.bytes.size() <= kPreamble.size();
  // A wrong preamble byte ends reception, and a new lead-in is needed to start again.
  if (place == 3 && inPreamble && !startsWith(kPreamble, reception.bytes)) reception_.reset();
}

}  // namespace tessaro::sim

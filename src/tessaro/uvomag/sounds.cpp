/*
 * Builds each sound from whole square-wave periods, which are joined and wrapped as WAV.
 * `synthSqwPeriod` makes one period, `squareWave` repeats it, and the two public functions choose
 * frequencies, counts and polarity. Commands start with the left channel low, power tones with it
 * high.
 */
#include "tessaro/uvomag/sounds.h"

#include <array>

#include "tessaro/platform/audio/wav.h"

namespace tessaro::uvomag {
namespace {

constexpr platform::WavFormat kFormat{.sampleRate = 24000, .channels = 2, .bytesPerSample = 1};

constexpr int kCarrierFrequency = 2000;
constexpr int kLeadInPeriods = 720;
constexpr int kPeriodsPerTrailerUnit = 40;

/// A qit is two bits, sent as ten periods of one of these tones.
constexpr std::array kQIT_PERIOD_FREQ{2400, 3000, 3400, 4000};
// Qits differ in length: ten periods take 100 frames at 2400 Hz but 60 at 4000 Hz.
constexpr int kPeriodsPerQit = 10;
constexpr std::array<std::uint8_t, 6> kPreamble{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};

// Left and right sample.
constexpr std::uint16_t kSilentFrame = 0x8080;
// The high byte is the left sample, and the two lie on opposite sides of the 0x80 midpoint.
constexpr std::uint16_t kLeftLowFrame = 0x01FF;
constexpr std::uint16_t kLeftHighFrame = 0xFF01;

enum class Polarity { leftHighFirst, leftLowFirst };

/// Each half begins with a silent frame. Where the frames are odd in number, the first half is the longer.
Bytes synthSqwPeriod(int frequency, Polarity polarity) {
  // Adding half the divisor rounds to the nearest frame. 3400 Hz gives 25700 / 3400 = 7 frames,
  // split into halves of 4 and 3.
  const int frames = (kFormat.sampleRate + frequency / 2) / frequency;
  ByteWriter period;
  const auto writeHalf = [&period](int length, bool leftLow) {
    period.u16be(kSilentFrame);
    for (int i = 1; i < length; ++i) period.u16be(leftLow ? kLeftLowFrame : kLeftHighFrame);
  };
  writeHalf(frames - frames / 2, polarity == Polarity::leftLowFirst);
  writeHalf(frames / 2, polarity != Polarity::leftLowFirst);
  return period.take();
}

Bytes squareWave(int frequency, int periods, Polarity polarity) {
  const Bytes period = synthSqwPeriod(frequency, polarity);
  Bytes wave;
  wave.reserve(period.size() * periods);
  for (int i = 0; i < periods; ++i) append(wave, period);
  return wave;
}

}  // namespace

Bytes encodeUmCommand(ByteView frame, Trailer trailer) {
  constexpr Polarity kPolarity = Polarity::leftLowFirst;
  std::array<Bytes, kQIT_PERIOD_FREQ.size()> qitWaves;
  for (std::size_t qit = 0; qit < qitWaves.size(); ++qit) {
    qitWaves[qit] = squareWave(kQIT_PERIOD_FREQ[qit], kPeriodsPerQit, kPolarity);
  }

  Bytes samples = squareWave(kCarrierFrequency, kLeadInPeriods, kPolarity);
  for (const std::uint8_t byte : ByteWriter{}.bytes(kPreamble).bytes(frame).take()) {
    // The lowest two bits go first: 0x1B is sent as 3, 2, 1, 0, that is 4000, 3400, 3000 and 2400
    // Hz.
    for (int shift = 0; shift < 8; shift += 2) append(samples, qitWaves[(byte >> shift) & 0b11]);
  }
  // `Trailer::command` gives 18 * 40 = 720 periods of 2000 Hz, or 0.36 s, as long as the lead-in.
  append(samples, squareWave(kCarrierFrequency, static_cast<int>(trailer) * kPeriodsPerTrailerUnit, kPolarity));
  return platform::makeWav(kFormat, samples);
}

Bytes powerToneSound(ToneType type) {
  constexpr Polarity kPolarity = Polarity::leftHighFirst;
  // Both tones last about 0.416 s: 832 periods of 12 frames, or 998 of 10.
  return platform::makeWav(
      kFormat, type == ToneType::steady ? squareWave(2000, 832, kPolarity) : squareWave(2400, 998, kPolarity));
}

}  // namespace tessaro::uvomag

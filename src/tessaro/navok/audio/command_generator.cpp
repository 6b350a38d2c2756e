/*
 * Turns orders into sound in two halves that meet in `handOver_`. The ordering half edits
 * `ordered_`, a full description of what to play, and publishes a copy. The audio half takes the
 * newest copy once per buffer and works out each frame from it. An order that plays from the
 * beginning raises the start number, and the audio half rewinds `position_` when that number
 * differs from the one it is playing.
 */
#include "tessaro/navok/audio/command_generator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tessaro/platform/audio/streams.h"

namespace tessaro::navok {
namespace {

using platform::StereoFrame;
/// Nothing once a wave or tone is over.
using Sample = std::optional<std::int16_t>;

// Just below the 16-bit limit of 32767, so that neither the cast in `sine` nor the negation in
// `squared` can overflow.
constexpr std::int16_t kToneAmplitude = 32760;
constexpr double kPowerToneHertz = 5000;

std::int16_t sine(double hertz, std::uint64_t frame) {
  const double phase = 2 * std::numbers::pi * hertz * static_cast<double>(frame) / kSampleRate;
  return static_cast<std::int16_t>(std::sin(phase) * kToneAmplitude);
}

// The 0.5 rounds the length to whole frames: 10.4 frames become 10, and 10.6 become 11.
Sample toneAt(Tone tone, std::uint64_t frame) {
  if (static_cast<double>(frame) + 0.5 < tone.seconds * kSampleRate) return sine(tone.hertz, frame);
  return std::nullopt;
}

Sample waveAt(const Wave* wave, std::uint64_t frame) {
  if (wave != nullptr && frame < wave->size()) return (*wave)[frame];
  return std::nullopt;
}

// Only a missing sample gives 0. A sample of exactly 0 counts as low, so a squared tone, whose
// sine starts at 0, begins low.
std::int16_t squared(Sample sample) {
  if (!sample) return 0;
  return *sample > 0 ? kToneAmplitude : -kToneAmplitude;
}

StereoFrame onBoth(std::int16_t value) { return {value, value}; }

StereoFrame toneFrame(OutputLayout layout, Sample sample) {
  if (layout == OutputLayout::splitChannels) return {.right = sample.value_or(0)};
  return onBoth(squared(sample));
}

void write(StereoFrame frame, std::span<std::uint8_t> to) {
  to[0] = static_cast<std::uint8_t>(frame.left >> 8);
  to[1] = static_cast<std::uint8_t>(frame.left);
  to[2] = static_cast<std::uint8_t>(frame.right >> 8);
  to[3] = static_cast<std::uint8_t>(frame.right);
}

}  // namespace

// Keeps the start number, so whatever is playing goes on from its position in the new layout.
void AE1_CommandGenerator::setAudioCallbackCode(OutputLayout layout) {
  ordered_.layout = layout;
  handOver_.publish(ordered_);
}

void AE1_CommandGenerator::GenerateTone_PlayZero() {
  // The start number has to survive the reset. Counting from 0 again, a later order could get the
  // number that the audio thread is already playing, and would not be rewound.
  ordered_ = {.layout = ordered_.layout, .start = ordered_.start};
  handOver_.publish(ordered_);
}

void AE1_CommandGenerator::GenerateTone_PlayNonStopPowerFreq() {
  ordered_.isPlayZero = false;
  ordered_.isPlayFrequencyAndNonCmd = false;
  ordered_.isPlayNonStopPowerFreq = true;
  handOver_.publish(ordered_);
}

void AE1_CommandGenerator::GenerateTone_Frequency(Tone tone) {
  // 0 is never above `finishedLeadIn_`, so a lead-in that is still playing is dropped.
  ordered_.leadInStart = 0;
  setTone(tone);
  playFromBeginning();
}

void AE1_CommandGenerator::GenerateTone_Frequency(Tone leadIn, Tone tone) {
  setLeadIn(leadIn);
  setTone(tone);
  playFromBeginning();
}

void AE1_CommandGenerator::GenerateTone_Command(ByteView bytes, std::size_t frameCount, WaveMode mode) {
  ordered_.isPlayFrequencyAndNonCmd = false;
  // Unlike `GenerateTone_PlayZero`, this keeps the last wave and the power tone setting.
  if (bytes.empty() || frameCount == 0) {
    ordered_.isPlayZero = true;
    handOver_.publish(ordered_);
    return;
  }
  // Built here, at the bit rate of this moment, so the audio thread only reads it. The copies of
  // the program share one wave.
  ordered_.wave = std::make_shared<const Wave>(buildWave(bytes, cmdOutputFrequency_, frameCount, mode));
  playFromBeginning();
}

void AE1_CommandGenerator::GenerateTone_FreqAndCommand(Tone leadIn, ByteView bytes, std::size_t frameCount,
                                                       WaveMode mode) {
  setLeadIn(leadIn);
  GenerateTone_Command(bytes, frameCount, mode);
}

// Takes a start number of its own, above that of any finished lead-in. From 4, the lead-in gets 5
// and `playFromBeginning` then makes it 6. Publishes nothing itself.
void AE1_CommandGenerator::setLeadIn(Tone leadIn) {
  ordered_.leadIn = leadIn;
  ordered_.leadInStart = ++ordered_.start;
}

void AE1_CommandGenerator::setTone(Tone tone) {
  ordered_.tone = tone;
  ordered_.isPlayFrequencyAndNonCmd = true;
}

void AE1_CommandGenerator::playFromBeginning() {
  ordered_.isPlayZero = false;
  ++ordered_.start;
  handOver_.publish(ordered_);
}

void AE1_CommandGenerator::playerCallbackHandler(std::span<std::uint8_t> output) {
  const Program& program = handOver_.latest();
  if (program.layout == OutputLayout::none) return;
  if (program.isPlayZero) {
    std::ranges::fill(output, 0);
    return;
  }
  // Not reached during silence, so a new start is noticed with the first buffer that has sound.
  if (program.start != playingStart_) {
    playingStart_ = program.start;
    position_ = 0;
  }
  for (std::size_t i = 0; i < output.size() / platform::kBytesPerOutputFrame; ++i) {
    write(nextFrame(program, i), output.subspan(i * platform::kBytesPerOutputFrame));
  }
}

StereoFrame AE1_CommandGenerator::nextFrame(const Program& program, std::size_t indexInBuffer) {
  if (const auto leadIn = nextLeadInFrame(program)) return *leadIn;
  const std::uint64_t frame = position_++;
  // In the other two layouts an order for a tone falls through to the wave.
  const bool hasTones = program.layout != OutputLayout::withPowerTone && program.layout != OutputLayout::plain;
  if (hasTones && program.isPlayFrequencyAndNonCmd) return toneFrame(program.layout, toneAt(program.tone, frame));

  const Sample sample = waveAt(program.wave.get(), frame);
  switch (program.layout) {
    case OutputLayout::withPowerTone:
      // The reader only draws power from this tone, so its phase may start again in every buffer.
      return {squared(sample),
              squared(program.isPlayNonStopPowerFreq ? sine(kPowerToneHertz, indexInBuffer) : Sample{})};
    case OutputLayout::squared:
      return onBoth(squared(sample));
    case OutputLayout::splitChannels:
      return {.left = squared(sample)};
    default:
      return onBoth(sample.value_or(0));
  }
}

std::optional<StereoFrame> AE1_CommandGenerator::nextLeadInFrame(const Program& program) {
  // A finished lead-in is remembered by its number, so a later command that carries the same
  // number does not repeat it.
  if (program.leadInStart <= finishedLeadIn_) return std::nullopt;
  const bool hasLeadIn = program.layout == OutputLayout::withTones ||
                         (program.layout == OutputLayout::splitChannels && program.isPlayFrequencyAndNonCmd);
  if (!hasLeadIn) return std::nullopt;
  const Sample sample = toneAt(program.leadIn, position_++);
  // The frame that finds the lead-in over is itself silent. The next one starts the tone or wave
  // at position 0.
  if (!sample) {
    finishedLeadIn_ = program.leadInStart;
    position_ = 0;
  }
  return toneFrame(program.layout, sample);
}

}  // namespace tessaro::navok

// Everything that is played to a reader: silence, tones and commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tessaro/navok/audio/hand_over.h"
#include "tessaro/navok/audio/waveform.h"
#include "tessaro/platform/audio/types.h"

namespace tessaro::navok {

/// What a family of readers wants on the two channels.
enum class OutputLayout {
  none = 0,           ///< Leaves the output alone.
  withPowerTone = 1,  ///< The squared wave on the left, the power tone on the right. No other tones.
  plain = 3,          ///< The wave on both. No tones.
  withTones = 4,      ///< The wave, or squared tones, on both. A lead-in goes before either.
  squared = 5,        ///< The squared wave or tone on both. No lead-in.
  splitChannels = 6,  ///< The squared wave on the left; sine tones, with their lead-in, on the right.
};

struct Tone {
  double hertz = 0;
  double seconds = 0;
};

/// One thread at a time gives the orders; each replaces what is playing from the next buffer on. Where a layout has
/// no tones, asking for one plays the last wave again.
class AE1_CommandGenerator {
 public:
  void setAudioCallbackCode(OutputLayout layout);
  /// The bit rate of the commands that follow; at first 3000.
  void setCmdOutputFrequency(double bitRate) { cmdOutputFrequency_ = bitRate; }

  /// Silence, which also forgets the wave.
  void GenerateTone_PlayZero();
  void GenerateTone_PlayNonStopPowerFreq();
  void GenerateTone_Frequency(Tone tone);
  void GenerateTone_Frequency(Tone leadIn, Tone tone);
  /// No bytes or no frames give silence. A lead-in that has not ended starts again ahead of the command.
  void GenerateTone_Command(ByteView bytes, std::size_t frameCount, WaveMode mode = WaveMode::standard);
  void GenerateTone_FreqAndCommand(Tone leadIn, ByteView bytes, std::size_t frameCount,
                                   WaveMode mode = WaveMode::standard);

  /// On the audio thread: fills a buffer of big-endian stereo frames.
  void playerCallbackHandler(std::span<std::uint8_t> output);

 private:
  /// All that the audio thread needs to know, handed over as a whole.
  struct Program {
    OutputLayout layout = OutputLayout::none;
    bool isPlayZero = true;
    bool isPlayFrequencyAndNonCmd = false;
    bool isPlayNonStopPowerFreq = false;
    std::shared_ptr<const Wave> wave;
    Tone tone;
    Tone leadIn;
    /// Counts the orders that play from the beginning.
    std::uint64_t start = 0;
    /// The `start` of the order that asked for the lead-in, or 0.
    std::uint64_t leadInStart = 0;
  };

  void setLeadIn(Tone leadIn);
  void setTone(Tone tone);
  void playFromBeginning();

  platform::StereoFrame nextFrame(const Program& program, std::size_t indexInBuffer);
  /// Nothing when there is no lead-in, or no more of it.
  std::optional<platform::StereoFrame> nextLeadInFrame(const Program& program);

  double cmdOutputFrequency_ = 3000;
  Program ordered_;
  LatestValue<Program> handOver_;

  // The audio thread's own.
  std::uint64_t playingStart_ = 0;
  std::uint64_t finishedLeadIn_ = 0;
  /// Frames since the wave, tone or lead-in began. It never wraps, which would play a command a second time.
  std::uint64_t position_ = 0;
};

}  // namespace tessaro::navok

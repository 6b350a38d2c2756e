// The audio unit: the microphone goes to two decoders, and the generator fills the output.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "tessaro/navok/audio/command_generator.h"
#include "tessaro/navok/audio/decoder_controller.h"
#include "tessaro/navok/audio/hand_over.h"
#include "tessaro/platform/audio/streams.h"

namespace tessaro::navok {

/// Apart from `render`, one thread at a time uses it. The decoders keep their state from one start to the next.
class AE1_AudioPlayerAndRecorder {
 public:
  /// The generator must outlive it. `wake` is called on the audio thread whenever `nextSignal` has something to do.
  AE1_AudioPlayerAndRecorder(AE1_CommandGenerator& generator, std::function<void()> wake);
  ~AE1_AudioPlayerAndRecorder();

  /// Restarts a unit that is running. After a failure it tries to bring the route back for the next attempt.
  [[nodiscard]] bool startPlayerAndRecorder();
  void stopPlayerAndRecorderAndReset();
  /// Stops and starts the unit that there is.
  void startAudioUnit();

  /// Switches the second decoder off.
  void SetDataRate(double rate) { SetDataRate(rate, -1); }
  void SetDataRate(double rate, double dataRate2);
  void setEndDetection(EndDetection method);
  void setBatchMode(int count);

  /// The next signal start or end. Writes the audio thread's log lines on the way.
  std::optional<DecoderNotice> nextSignal();
  /// The oldest packet of the first decoder, or else of the second; empty if neither has one.
  Bytes getSignalResult();
  /// The rate of the decoder that `getSignalResult` last asked.
  double getSignalFrequency() const { return receivedFrequency_; }

  /// The unit's callback, which neither blocks nor allocates.
  void render(std::span<const std::int16_t> input, std::span<std::uint8_t> output, platform::AudioStatus inputStatus);

 private:
  /// A decoder's notice, or else why the microphone could not be read.
  struct Report {
    std::optional<DecoderNotice> notice;
    platform::AudioStatus inputStatus = platform::AudioStatus::ok;
  };

  bool openUnit();
  void closeUnit(std::string_view failureLine);
  void report(const Report& report);

  AE1_CommandGenerator& generator_;
  const std::function<void()> wake_;
  FixedQueue<Report, 256> reports_;
  AE1_DecoderController decoderController1_;
  AE1_DecoderController decoderController2_;
  double receivedFrequency_ = 0;
  std::unique_ptr<platform::DuplexUnit> unit_;
};

}  // namespace tessaro::navok

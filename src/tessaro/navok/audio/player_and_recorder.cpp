/*
 * Opens the audio unit and joins its callback to the rest of the program. On the audio thread,
 * `render` feeds the input to the decoders and lets the generator fill the output, while notices
 * and input errors go through `report` into `reports_`. The woken side empties that queue with
 * `nextSignal` and fetches packets with `getSignalResult`.
 */
#include "tessaro/navok/audio/player_and_recorder.h"

#include <fmt/format.h>

#include <tuple>

#include "tessaro/navok/audio/audio_controller.h"
#include "tessaro/platform/audio/session.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {

namespace console = platform::console;

AE1_AudioPlayerAndRecorder::AE1_AudioPlayerAndRecorder(AE1_CommandGenerator& generator, std::function<void()> wake)
    : generator_(generator),
      wake_(std::move(wake)),
      decoderController1_([this](DecoderNotice notice) { report({notice}); }),
      decoderController2_([this](DecoderNotice notice) { report({notice}); }) {}

AE1_AudioPlayerAndRecorder::~AE1_AudioPlayerAndRecorder() { closeUnit("AudioLog - Error 30"); }

bool AE1_AudioPlayerAndRecorder::startPlayerAndRecorder() {
  stopPlayerAndRecorderAndReset();
  if (openUnit()) return true;
  AE1_Recoverwav::TryRecover();
  // Drops the unit that `openUnit` leaves in place when it opened but did not start.
  stopPlayerAndRecorderAndReset();
  // The start has failed whatever these two say.
  std::ignore = platform::AudioSession::setActive(false);
  std::ignore = platform::AudioSession::setActive(true);
  return false;
}

void AE1_AudioPlayerAndRecorder::stopPlayerAndRecorderAndReset() { closeUnit("AudioLog - Error 10"); }

void AE1_AudioPlayerAndRecorder::startAudioUnit() {
  if (!unit_) return;
  // A failed stop is only logged; the start is tried all the same.
  if (!unit_->stop()) console::write("AudioLog - Error 11");
  if (!unit_->start()) console::write("AudioLog - Error 12");
}

bool AE1_AudioPlayerAndRecorder::openUnit() {
  // The callback keeps `this`, so the object has to stay where it is while the unit is open.
  auto unit = platform::DuplexUnit::open(std::bind_front(&AE1_AudioPlayerAndRecorder::render, this));
  if (!unit) {
    console::write("AudioLog - Error 8");
    return false;
  }
  unit_ = std::move(*unit);
  if (unit_->start()) return true;
  console::write("AudioLog - Error 7");
  return false;
}

void AE1_AudioPlayerAndRecorder::closeUnit(std::string_view failureLine) {
  // The unit is released even if it would not stop.
  if (unit_ && !unit_->stop()) console::write(failureLine);
  unit_.reset();
}

void AE1_AudioPlayerAndRecorder::SetDataRate(double rate, double dataRate2) {
  decoderController1_.SetDataRate(rate);
  decoderController2_.SetDataRate(dataRate2);
}

void AE1_AudioPlayerAndRecorder::setEndDetection(EndDetection method) {
  decoderController1_.setEndDetection(method);
  decoderController2_.setEndDetection(method);
}

void AE1_AudioPlayerAndRecorder::setBatchMode(int count) {
  decoderController1_.setBatchMode(count);
  decoderController2_.setBatchMode(count);
}

std::optional<DecoderNotice> AE1_AudioPlayerAndRecorder::nextSignal() {
  // Reports that are only for the log are used up here, so a call may take several and still
  // return nothing.
  while (const auto report = reports_.pop()) {
    if (!report->notice) {
      console::write(fmt::format("AELog_Audio_AUR: {}", static_cast<int>(report->inputStatus)));
    } else if (report->notice == DecoderNotice::overflow) {
      console::write("ERROR - AE index out of range 1");
    } else {
      return report->notice;
    }
  }
  return std::nullopt;
}

Bytes AE1_AudioPlayerAndRecorder::getSignalResult() {
  for (AE1_DecoderController* decoder : {&decoderController1_, &decoderController2_}) {
    // Noted before the packet is asked for, so that a returned packet and the rate belong
    // together. After an empty result it is the second decoder's rate.
    receivedFrequency_ = decoder->inputDataRate();
    if (Bytes packet = decoder->getSignalResult(); !packet.empty()) return packet;
  }
  return {};
}

void AE1_AudioPlayerAndRecorder::render(std::span<const std::int16_t> input, std::span<std::uint8_t> output,
                                        platform::AudioStatus inputStatus) {
  if (inputStatus != platform::AudioStatus::ok) {
    // Without input, this round neither decodes nor asks the generator for output.
    report({.inputStatus = inputStatus});
    return;
  }
  decoderController1_.decodeSignal(input);
  // The -1 of the one-argument `SetDataRate` fails this test, which spares the second decoder's
  // work.
  if (decoderController2_.inputDataRate() > 0) decoderController2_.decodeSignal(input);
  generator_.playerCallbackHandler(output);
}

void AE1_AudioPlayerAndRecorder::report(const Report& report) {
  // Queued before the wake-up, so that the woken thread finds it.
  reports_.push(report);
  wake_();
}

}  // namespace tessaro::navok

/*
 * Drives one recording on the main loop. `Track2Decoding` prepares the audio session, starts the
 * receiver and then polls through `CheckState`, which follows the swipe detector. Once the swipe
 * has finished, `followDecode` stops the recording, hands its last samples to the decoding worker
 * and polls for the result, which `finish` announces. Changes in the audio session can break off a
 * recording from outside. States reach the observer through `MakeNotify`, at once or, after
 * `setSilently`, at the next poll or stop.
 */
#include "tessaro/swiper/mag_recorder.h"

#include <fmt/core.h>

#include <tuple>
#include <utility>

#include "tessaro/platform/audio/session.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/swiper/error_record.h"

namespace tessaro::swiper {

using namespace platform;

namespace {

constexpr Duration kPollInterval = 40ms;

RecorderState stateFor(const DecodeResult& result) {
  if (result) return RecorderState::decoded;
  switch (result.error()) {
    case Package::Status::readerTimeout:
      return RecorderState::timedOut;
    case Package::Status::crcMismatch:
      return RecorderState::crcMismatch;
    case Package::Status::malformed:
      return RecorderState::malformed;
    case Package::Status::swipeFailed:
      return RecorderState::swipeFailed;
    default:
      return RecorderState::nothingDecoded;
  }
}

void writeListenerError(int number, std::string_view operation, const Error& error) {
  console::write(fmt::format("MagRecorder - propListenerSr - Error {} - Error: {} ({})", number, operation,
                             formatStatus(error.code)));
}

}  // namespace

Reader_MagRecorder::Reader_MagRecorder(Observer observer) : observer_(std::move(observer)) {
  setUpSession();
  // The callbacks keep `this`, so the object must stay at its address while they are subscribed.
  interruptions_ = AudioSession::observeInterruptions([this](Interruption change) { onInterruption(change); });
  routeChanges_ = AudioSession::observeRouteChanges([this](const RouteChange&) { onRouteChanged(); });
  inputChanges_ = AudioSession::observeInputAvailability([this] { onInputAvailabilityChanged(); });
}

void Reader_MagRecorder::setUpSession() {
  const auto initialized = AudioSession::initialize();
  // A session that was initialised earlier is no failure; the steps below still apply to it.
  if (!initialized && audioStatus(initialized.error()) != AudioStatus::alreadyInitialized) {
    return setSilently(RecorderState::setUpFailed);
  }
  // Only one state is kept, so of several failures from here on the last one remains.
  if (!AudioSession::setCategory(AudioCategory::playAndRecord)) setSilently(RecorderState::setUpFailed);
  if (!AudioSession::isInputAvailable().has_value()) setSilently(RecorderState::setUpFailed);
  if (!AudioSession::setActive(true)) setSilently(RecorderState::activationFailedAtSetUp);
  std::ignore = AudioSession::setMode(AudioMode::measurement);
}

bool Reader_MagRecorder::IsHeadSetPluggedIn() {
  const auto route = AudioSession::route();
  return route && route->isHeadset() && AudioSession::isInputAvailable().value_or(false);
}

void Reader_MagRecorder::Track2Decoding(ReaderMode mode) {
  if (isListening()) StopRecord();
  mode_ = mode;
  // The receiver has not been started when an obstacle is found, so announcing it is enough.
  if (const auto obstacle = prepareSession()) return MakeNotify(*obstacle);
  if (!receiver_.StartRecord()) return MakeNotify(RecorderState::setUpFailed);

  swipeIndicated_ = false;
  decodeStarted_ = false;
  MakeNotify(RecorderState::recording);
  CheckState();
}

std::optional<RecorderState> Reader_MagRecorder::prepareSession() {
  if (!AudioSession::mayRecord()) return RecorderState::microphoneDenied;
  // Volume and gain are best effort: a failure to set them does not stop the recording.
  if (AudioSession::outputVolume() != 1) std::ignore = AudioSession::setOutputVolume(1);
  if (!AudioSession::setActive(true)) return RecorderState::activationFailed;

  const auto route = AudioSession::route();
  if (!route || route->name.empty()) return RecorderState::noRoute;
  if (!route->isHeadset()) return RecorderState::wrongRoute;
  if (AudioSession::isInputGainSettable()) std::ignore = AudioSession::setInputGain(1);
  return std::nullopt;
}

void Reader_MagRecorder::StopRecord() {
  poll_.cancel();
  receiver_.StopRecord();
  // The observer still gets a pending state, such as `interrupted`, before the state becomes idle.
  announcePendingState();
  state_ = RecorderState::idle;
}

void Reader_MagRecorder::CheckState() {
  using enum Reader_DecodeMagController::State;
  announcePendingState();
  // The detector may have moved on between the poll that saw the swipe end and the end of the recording.
  if (decodeStarted_) return followDecode();

  switch (receiver_.detector().decodeState()) {
    case idle:
      return StopRecord();
    case waiting:
      return pollAgain();
    case swiping:
      indicateLongSwipe();
      return pollAgain();
    case finished:
      indicateLongSwipe();
      return followDecode();
    case timedOut:
      return finish(mode_ == ReaderMode::ksn ? RecorderState::ksnTimedOut : RecorderState::timedOut);
    case overlong:
      return finish(RecorderState::nothingDecoded);
  }
}

void Reader_MagRecorder::pollAgain() {
  // Each check asks for the next one; the chain ends when a check does not come here, and
  // `StopRecord` cancels one that is waiting.
  poll_ = RunLoop::main().postAfter(kPollInterval, [this] { CheckState(); });
}

void Reader_MagRecorder::indicateLongSwipe() {
  // The `||` leaves the flag alone while the swipe is short. Once it is long, the flag lets the
  // state out once per recording.
  if (!receiver_.detector().isLongSwipe() || std::exchange(swipeIndicated_, true)) return;
  MakeNotify(RecorderState::swipeDetected);
}

void Reader_MagRecorder::followDecode() {
  if (!std::exchange(decodeStarted_, true)) {
    // Has to come first: it cancels the poll and sets the state to idle, which would undo the
    // steps below.
    StopRecord();
    fskController_.StartDecode(receiver_.wavBuffer().CircularBuf2Buffer(Reader_FskController::kSwipeSamples));
    if (receiver_.detector().isLongSwipe()) MakeNotify(RecorderState::decoding);
    return pollAgain();
  }
  if (fskController_.isDecoding()) return pollAgain();
  finish(stateFor(fskController_.result()));
}

void Reader_MagRecorder::finish(RecorderState state) {
  // Stopping sets the state to idle, so the result has to be announced after it. The observer may
  // then start a new recording at once.
  StopRecord();
  MakeNotify(state);
}

void Reader_MagRecorder::MakeNotify(RecorderState state) {
  state_ = state;
  observer_(state);
}

void Reader_MagRecorder::setSilently(RecorderState state) {
  state_ = state;
  updateState_ = true;
}

void Reader_MagRecorder::announcePendingState() {
  if (std::exchange(updateState_, false)) MakeNotify(state_);
}

void Reader_MagRecorder::onInterruption(Interruption interruption) {
  if (interruption == Interruption::began) return interrupt();
  // The session becomes active again, but a recording that was broken off is not resumed.
  std::ignore = AudioSession::setActive(true);
}

void Reader_MagRecorder::onInputAvailabilityChanged() {
  const auto available = AudioSession::isInputAvailable();
  if (!available) return writeListenerError(2, "couldn't get audio input availability", available.error());
  if (!*available) return interrupt();
  std::ignore = AudioSession::setActive(true);
}

void Reader_MagRecorder::onRouteChanged() {
  const auto route = AudioSession::route();
  // A route that cannot be read is only logged; a recording goes on.
  if (!route) return writeListenerError(1, "couldn't get new audio route", route.error());
  if (!route->isHeadset()) interrupt();
}

void Reader_MagRecorder::interrupt() {
  // A decode that is under way goes on, since its samples have already been taken.
  if (!isListening()) return;
  setSilently(RecorderState::interrupted);
  StopRecord();
}

}  // namespace tessaro::swiper

/*
 * Ties the engine for old firmware to its transport, its owner and the application's life cycle.
 * Transport callbacks enter here: frames are posted to the decode loop for the decoder, while
 * events may abort the exchange or become errors. What the owner must hear leaves through
 * `report`, queued on the main loop. Deferred work goes through `locked`, so it holds the stack's
 * lock and does nothing once the session is gone. The resets deliver waiting outcomes before they
 * cancel delayed calls, because the other order could lose a result that the reader has already
 * given.
 */
#include "tessaro/navok/old_firmware/session.h"

#include <algorithm>

#include "tessaro/platform/device/device.h"

namespace tessaro::navok::old_firmware {
namespace {

using enum GlobalEmvEnum;

constexpr auto kBackgroundGraceInUse = 10s;
constexpr auto kBackgroundGraceAfterResult = 1s;
constexpr auto kBackgroundGraceUnused = 100ms;

bool isInBackground() { return platform::applicationState() == platform::ApplicationState::background; }

bool isTriggerBackgroundTimeoutError(const CommandHistoryEntry& entry) {
  return hasTrait(CommandId{entry.cCmdID}, backgroundSensitive);
}

}  // namespace

Session::Session(std::shared_ptr<Transport> transport, std::weak_ptr<EngineHost> host)
    : transport_(std::move(transport)), host_(std::move(host)) {}

// The task holds the session weakly, so a queued task does not keep it alive. While it runs,
// `session` keeps the object there, which is why `work` may capture a bare `this`. The guard is
// declared after `session` and so unlocks first, before the last reference can go.
platform::Task Session::locked(platform::Task work) {
  return [weak = weak_from_this(), work = std::move(work)] {
    const auto session = weak.lock();
    if (!session) return;
    const std::lock_guard guard(session->transport().lock());
    work();
  };
}

void Session::later(Call call, platform::Duration delay, platform::Task work) {
  agenda.schedule(call, decodeLoop(), delay, std::move(work));
}

void Session::initAllObject() {
  const auto observe = [this](std::string_view name, platform::Task work) {
    return platform::NotificationCenter::defaultCenter().observe(
        name, [task = locked(std::move(work))](const auto&) { task(); });
  };
  detectDeviceChange = true;
  isReleasedAudioResource_ = false;
  resigningActive_ = observe(platform::kApplicationWillResignActive, [this] { WillResignActiveNotification(); });
  enteringForeground_ =
      observe(platform::kApplicationWillEnterForeground, [this] { agenda.cancel(Call::backgroundStop); });
}

void Session::setDelegate(std::weak_ptr<Delegate> delegate) {
  delegate_ = std::move(delegate);
  if (delegate_.expired()) return transport_->setDelegate({});
  if (isReleasedAudioResource_ || transport_->isReleasedAudioResource()) initAllObject();
  updateAudioSetting();
}

void Session::updateAudioSetting() {
  if (delegate_.expired()) return;
  transport_->setDelegate(weak_from_this());
  // The transport detects changes whatever the owner asked for: `onDeviceChange` must reset the
  // state even when `detectDeviceChange` keeps the owner from hearing of it.
  transport_->setDetectDeviceChange(true);
  transport_->setClientCode(ClientCode::oldFirmware);
  transport_->setCmdSetDictForValidation(GetCmdSetDict());
}

void Session::stopAudio() {
  if (const auto host = host_.lock()) host->stopAudio();
}

void Session::releaseAudioResource() {
  if (std::exchange(isReleasedAudioResource_, true)) return;
  resigningActive_ = {};
  enteringForeground_ = {};
  decoder.deliverWaitingOutcomes();
  agenda.cancelAll();
  transport_->stopGA_GenericAudioController();
  updateControllerState(ControllerState::commLinkUninitialized);
}

void Session::updateControllerState(ControllerState next) {
  if (const auto host = host_.lock()) host->updateControllerState(next);
}

// Keeps the preset amount and terminal time, so a caller that ends the transaction must clear them
// with `clearPresetAmountData` as well.
void Session::ResetTimerAndResetTempData() {
  decoder.deliverWaitingOutcomes();
  agenda.cancelAllOnThisThread();
  sender.stopTimerInAllThread();
  state.clearCmdTempData();
  transport_->clearCommandHistory();
  idle();
}

void Session::abandonWork() {
  decoder.deliverWaitingOutcomes();
  agenda.cancelAll();
  state.clearCmdTempData();
  state.clearPresetAmountData();
  transport_->clearCommandHistory();
}

void Session::resetDarEzude0Controller() {
  abandonWork();
  idle();
  if (const auto host = host_.lock()) host->resetEmvDeviceController(true);
}

void Session::watchBackground() { scheduleBackgroundStop(kBackgroundGraceInUse); }

void Session::stopSoonIfInBackground() {
  later(Call::quietBackgroundStop, kBackgroundGraceAfterResult, [this] {
    // Looked at when the second is over, not when it begins, so an application that has come back
    // by then keeps its audio.
    if (!mustStopForBackground()) return;
    resetDarEzude0Controller();
    stopAudio();
  });
}

void Session::WillResignActiveNotification() {
  // With a command in the history the reader may be at work, so it gets 10 s; with an empty
  // history the look comes after 100 ms.
  scheduleBackgroundStop(transport_->commandHistory().empty() ? kBackgroundGraceUnused : kBackgroundGraceInUse);
}

void Session::scheduleBackgroundStop(platform::Duration delay) {
  agenda.schedule(Call::backgroundStop, platform::RunLoop::main(), delay, [this] { stopAudioAfterPressedHome(); });
}

bool Session::mustStopForBackground() const {
  // Once another reader is on the jack, the host's own rules hold.
  const auto host = host_.lock();
  return isInBackground() && !delegate_.expired() && host && host->hasOldFirmwareReader();
}

void Session::stopAudioAfterPressedHome() {
  if (!mustStopForBackground()) return;
  // Must be read before the reset, which clears the history: over an empty one `any_of` is false,
  // and the error would be lost.
  const bool wasBusyWithCard = std::ranges::any_of(transport_->commandHistory(), isTriggerBackgroundTimeoutError);
  resetDarEzude0Controller();
  stopAudio();
  if (wasBusyWithCard) reportError(audioBackgroundTimeout, "GlobalEmvEnum_ErrorType_AudioBackgroundTimeout");
}

void Session::reportError(GlobalEmvEnum type, std::string_view message) {
  report(&Delegate::onDarEzude0Error, type, std::string(message));
}

void Session::report(const Fault& fault) {
  if (fault.returnsToIdle) idle();
  reportError(fault.type, fault.message);
}

void Session::onEvent(TransportEvent event) {
  const auto fail = [this](GlobalEmvEnum type, std::string_view message) {
    decoder.abortExchange();
    reportError(type, message);
  };
  const auto failAndStop = [&](GlobalEmvEnum type, std::string_view message) {
    fail(type, message);
    stopAudio();
  };
  switch (event) {
    case TransportEvent::noDevice:
      decoder.abortExchange();
      return report(&Delegate::onDarEzude0NoDeviceDetected);
    case TransportEvent::interrupted:
      decoder.abortExchange();
      return report(&Delegate::onDarEzude0Interrupted);
    // `AudioLink` reports this from its own `stop`, not for a failure, so the exchange ends
    // without an error to the owner.
    case TransportEvent::stopped:
      return decoder.abortExchange();
    case TransportEvent::setupFailed:
      return failAndStop(audioFailToStart, "GlobalEmvEnum_ErrorType_AudioFailToStart: Initialization fail");
    case TransportEvent::activationFailed:
      // In the background neither the exchange nor the audio is touched here; that is left to the
      // delayed background stop.
      if (isInBackground()) return;
      return failAndStop(audioFailToStart, "GlobalEmvEnum_ErrorType_AudioFailToStart: Err_FTS_1");
    case TransportEvent::deactivationFailed:
      if (isInBackground()) return;
      return fail(unknownError, "ERROR: Failed to stop audio session.");
    case TransportEvent::notYetStarted:
      return fail(audioNotYetStarted, "GlobalEmvEnum_ErrorType_AudioNotYetStarted: Err_FTS_2");
    case TransportEvent::resourceReleased:
      return fail(audioNotYetStarted, "GlobalEmvEnum_ErrorType_AudioNotYetStarted: Err_FTS_3");
    case TransportEvent::audioEngineError:
      return failAndStop(unknownError, "GlobalEmvEnum_ErrorType_Unknown: Err_UKN_4");
    case TransportEvent::otherAudioPlaying:
      return failAndStop(otherAudioIsPlaying, "GlobalEmvEnum_ErrorType_AudioFailToStart_OtherAudioIsPlaying");
    // A damaged frame is made good by a resend, ours or the reader's.
    case TransportEvent::checksumError:
    case TransportEvent::lengthError:
    case TransportEvent::formatError:
    case TransportEvent::routeLost:
      return;
  }
}

void Session::onAudioStateChange(AudioState audioState) {
  // `AudioLink` tells of `sending` even when that was already the state, so a frame that directly
  // follows another still reaches the sender.
  if (audioState == AudioState::sending) sender.handleWaitingForResultCmd();
}

void Session::onDataReceivedResendByte(std::uint8_t cCmdID, const Bytes& data, std::uint8_t cResendByte) {
  // Checked on arrival to spare the decoding; `report` looks again, since the owner may be gone by
  // the time there is something to tell.
  if (delegate_.expired()) return;
  agenda.post(decodeLoop(), [this, frame = Frame{CommandId{cCmdID}, data, cResendByte}] {
    decoder.DarEzude0DecodeCommandData(frame);
  });
}

void Session::onDeviceChange(void (Delegate::*call)()) {
  // Another reader may be plugged in next, so the format learnt from this one no longer holds.
  state.commandFormat = CommandFormat::unprobed;
  state.clearPresetAmountData();
  ResetTimerAndResetTempData();
  if (detectDeviceChange) report(call);
}

}  // namespace tessaro::navok::old_firmware

/*
 * Runs the audio path to a reader: it builds the engine, applies the client's profile, starts and
 * stops playing and recording, and turns audio events into transport events. `initAllObject` must
 * come first and `setClientCode` after it, because building afresh drops the old profile. Sending
 * goes through `engineForSending`, which starts the link if need be. Calls into the session or the
 * delegate can come back and replace `engine_`, so several methods work on a local copy.
 */
#include "tessaro/navok/transport/audio_link.h"

#include <utility>

namespace tessaro::navok {
namespace {

using Delegate = GA_GenericAudioControllerDelegate;

/// Readers of formats C05 and C11 answer at either of these.
constexpr double kFastDataRate = 7350;
constexpr double kSlowDataRate = 4000;

}  // namespace

AudioEngine::AudioEngine(AE1_AudioController::Exclusive exclusive, const platform::RunLoop& loop,
                         platform::Task onSignal)
    : session(std::make_shared<AE1_AudioController>(std::move(exclusive))),
      wakeup(loop, std::move(onSignal)),
      player(generator, [this] { wakeup.signal(); }) {}

AudioLink::AudioLink(const Workers& workers, Kind kind, platform::Task onSignal)
    : workers_(workers), kind_(kind), onSignal_(workers.guarded(std::move(onSignal))) {}

void AudioLink::initAllObject() {
  reportAudioState(AudioState::stopped);
  discardChildren();
  isReleased_ = false;
  isStarted_ = false;
  detectDeviceChange_ = false;
  clientCode_ = ClientCode::unbound;
  // Without audio `engine_` stays null, and `engineForSending` answers with `noDevice`.
  if (kind_ == Kind::withoutAudio) return;

  const auto exclusive = workers_.guarded([](const platform::Task& task) { task(); });
  engine_ = std::make_shared<AudioEngine>(exclusive, workers_.loop(Worker::cmdValidate), onSignal_);
  engine_->session->setupAudioSession();
  engine_->session->setupAudioVolume(builder.profile.audioVolume);
  engine_->session->setObserver([this](AudioEvent event) { onAudioEvent(event); });
}

void AudioLink::releaseAudioResource() {
  // The stop needs the engine and so comes before it is discarded. Afterwards sending reports
  // `resourceReleased` until `initAllObject` clears the flag.
  stopPlayerAndRecorderAndReset();
  isReleased_ = true;
  discardChildren();
}

void AudioLink::discardChildren() {
  // `engine_` is emptied first, so a call that comes back during the closing finds no engine
  // instead of one half shut.
  if (const auto engine = std::exchange(engine_, nullptr)) {
    engine->player.stopPlayerAndRecorderAndReset();
    engine->session->close();
  }
  builder = {};
  validator = {};
  history = {};
}

void AudioLink::setClientCode(ClientCode code, const ClientOptions& options) {
  clientCode_ = code;
  if (!isReleased_) builder.setClientCode(code);
  updateClientSetting(options);
}

void AudioLink::updateClientSetting(const ClientOptions& options) {
  if (engine_ && builder.profile.isEnableAudio) applyAudioSettings(*engine_, options);
  history.isEnabled = builder.profile.isEnableCommandHistory;
}

void AudioLink::applyAudioSettings(AudioEngine& engine, const ClientOptions& options) const {
  const ClientProfile& profile = builder.profile;
  engine.generator.setAudioCallbackCode(profile.audioCallbackCode);
  engine.generator.setCmdOutputFrequency(profile.outputFrequency);
  engine.session->setupAudioVolume(profile.audioVolume);

  const bool announcesLength = profile.format == FrameFormat::c03;
  if (announcesLength) engine.session->enableVolumeAdjustInBackground(true);
  engine.player.setEndDetection(announcesLength ? EndDetection::byLength : EndDetection::bySilence);
  // These two formats are listened for at two rates: at 7350 and 4000 without an option, at 7350
  // and 5000 if `decoderDataRate2` is 5000. Other formats have the profile's one rate.
  if (profile.format == FrameFormat::c05 || profile.format == FrameFormat::c11) {
    engine.player.SetDataRate(kFastDataRate, options.decoderDataRate2.value_or(kSlowDataRate));
  } else {
    engine.player.SetDataRate(profile.inputFrequency);
  }
}

void AudioLink::setDetectDeviceChange(bool detect) {
  detectDeviceChange_ = detect;
  if (const auto engine = engine_) engine->session->setDetectDeviceChange(detect);
}

bool AudioLink::start() {
  updateClientSetting();
  const auto engine = engine_;
  if (!engine || !engine->session->activateAudioSession()) return false;
  // The session is activated even when the link already runs, but the player is not started twice.
  if (isStarted_) return true;

  engine->session->setupAudioSession();
  // Setting up can raise an event whose handler replaces or releases the engine; this one must
  // then not be started.
  if (engine != engine_) return false;
  if (!engine->player.startPlayerAndRecorder()) {
    reportEvent(TransportEvent::setupFailed);
    return false;
  }
  // Set before the report, because `idle` is stored as `stopped` while the link has not started.
  isStarted_ = true;
  reportAudioState(AudioState::idle);
  engine->session->setupAudioVolume(builder.profile.audioVolume);
  engine->session->toggleSystemVolumePopup(/*hide=*/true);
  return true;
}

void AudioLink::stop() {
  if (engine_) engine_->session->toggleSystemVolumePopup(/*hide=*/false);
  stopPlayerAndRecorderAndReset();
  reportEvent(TransportEvent::stopped);
}

void AudioLink::stopPlayerAndRecorderAndReset() {
  clearChildControllerTempData();
  if (const auto engine = engine_) {
    engine->generator.GenerateTone_PlayZero();
    engine->player.stopPlayerAndRecorderAndReset();
    engine->session->stopPollingUpdateAudioVolume();
    engine->session->deactivateAudioSession();
  }
  isStarted_ = false;
  // A running link was stored as idle by the first call above and becomes stopped here, so the
  // delegate hears `stopped` once. A second stop finds the state unchanged and tells nothing.
  reportAudioState(AudioState::stopped);
}

std::shared_ptr<AudioEngine> AudioLink::engineForSending() {
  if (isReleased_) {
    reportEvent(TransportEvent::resourceReleased);
    return nullptr;
  }
  if (!engine_ || !AE1_AudioController::IsHeadSetPluggedIn()) {
    reportEvent(TransportEvent::noDevice);
    return nullptr;
  }
  const auto engine = engine_;
  const bool isRunning = engine->session->activateAudioSession() && (isStarted_ || start());
  return isRunning ? engine : nullptr;
}

void AudioLink::reportAudioState(AudioState state) {
  if (state == AudioState::idle) {
    audioState_ = isStarted_ ? AudioState::idle : AudioState::stopped;
    return;
  }
  // Stored first, because the delegate may move the state on.
  const bool isNew = std::exchange(audioState_, state) != state;
  // A repeated `stopped` is kept quiet, while a repeated `sending` is told, since the delegate
  // learns from it that another frame is being played. `idle` has returned above and is not told.
  if (isNew || state == AudioState::sending) tellDelegate(&Delegate::onAudioStateChange, state);
}

void AudioLink::clearChildControllerTempData() {
  workers_.cancelAllCallbackSelector();
  reportAudioState(AudioState::idle);
}

void AudioLink::clearDebugTexts() {
  builder.Debug_SendHexString.clear();
  validator.Debug_ReceivedHexString.clear();
}

void AudioLink::reportEvent(TransportEvent event) {
  // Cleared before the delegate is told, so that callbacks scheduled in answer are not cancelled
  // with the old ones.
  clearChildControllerTempData();
  tellDelegate(&Delegate::onEvent, event);
}

void AudioLink::onAudioEvent(AudioEvent event) {
  switch (event) {
    case AudioEvent::setupFailed:
      return reportEvent(TransportEvent::setupFailed);
    case AudioEvent::activationFailed:
      return reportEvent(TransportEvent::activationFailed);
    case AudioEvent::deactivationFailed:
      return reportEvent(TransportEvent::deactivationFailed);
    case AudioEvent::otherAudioPlaying:
      return reportEvent(TransportEvent::otherAudioPlaying);
    case AudioEvent::interruptionBegan:
      reportEvent(TransportEvent::interrupted);
      return stopPlayerAndRecorderAndReset();
    case AudioEvent::interruptionSettled:
      return;
    case AudioEvent::interruptionEnded:
      // No event and no restart: the next `engineForSending` starts the link again.
      return stopPlayerAndRecorderAndReset();
    case AudioEvent::routeLost:
      reportEvent(TransportEvent::routeLost);
      // `engine_` is read anew, as the delegate may have dropped it during the report.
      if (const auto engine = engine_) engine->session->setupAudioSession();
      return;
    case AudioEvent::plugged:
      workers_.cancelAllCallbackSelector();
      if (detectDeviceChange_) tellDelegate(&Delegate::onDevicePlugged);
      return;
    case AudioEvent::unplugged:
      engine_->generator.GenerateTone_PlayZero();
      // Done whether or not the delegate wants to hear of it, since no answer can come from a
      // reader that is gone.
      clearChildControllerTempData();
      if (detectDeviceChange_) tellDelegate(&Delegate::onDeviceUnplugged);
      return;
  }
}

}  // namespace tessaro::navok

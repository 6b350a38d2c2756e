// The life of the link to a reader: what it is made of, its settings, starting and stopping, and its mishaps.
#pragma once

#include <functional>
#include <memory>

#include "tessaro/navok/audio/audio_controller.h"
#include "tessaro/navok/audio/player_and_recorder.h"
#include "tessaro/navok/transport/command_format_builder.h"
#include "tessaro/navok/transport/command_history.h"
#include "tessaro/navok/transport/validator.h"
#include "tessaro/navok/transport/workers.h"

namespace tessaro::navok {

/// The part of the transport that is released and built again.
struct AudioEngine {
  /// `onSignal` runs on `loop` when the player has signals to tell of.
  AudioEngine(AE1_AudioController::Exclusive exclusive, const platform::RunLoop& loop, platform::Task onSignal);

  const std::shared_ptr<AE1_AudioController> session;
  platform::Wakeup wakeup;
  AE1_CommandGenerator generator;
  AE1_AudioPlayerAndRecorder player;
};

/// What the sender, the receiver and the Bluetooth paths share. The stack's lock guards it.
///
/// Whatever can raise an event can come back with the link stopped or released, so callers keep their own reference
/// to the engine across such a call.
class AudioLink {
 public:
  enum class Kind { withAudio, withoutAudio };

  /// Begins released. `onSignal` runs on `Worker::cmdValidate`.
  AudioLink(const Workers& workers, Kind kind, platform::Task onSignal);

  void initAllObject();
  void releaseAudioResource();
  bool isReleased() const { return isReleased_; }
  /// Null when released, and for a link without audio.
  std::shared_ptr<AudioEngine> engine() const { return engine_; }

  ClientCode clientCode() const { return clientCode_; }
  void setClientCode(ClientCode code, const ClientOptions& options);
  void updateClientSetting(const ClientOptions& options = {});
  bool detectDeviceChange() const { return detectDeviceChange_; }
  void setDetectDeviceChange(bool detect);

  bool start();
  void stop();
  void stopPlayerAndRecorderAndReset();
  void forceResetIsStarted() { isStarted_ = false; }
  /// The engine, started and with a reader to play to; or null, after an event that says why not.
  std::shared_ptr<AudioEngine> engineForSending();

  AudioState audioState() const { return audioState_; }
  void reportAudioState(AudioState state);
  void clearChildControllerTempData();
  void clearDebugTexts();

  template <typename Callback, typename... Arguments>
  void tellDelegate(Callback callback, const Arguments&... arguments) const {
    if (const auto listener = delegate.lock()) std::invoke(callback, *listener, arguments...);
  }

  std::weak_ptr<GA_GenericAudioControllerDelegate> delegate;
  TransportSettings settings;
  GA_CommandFormatBuilder builder;
  GA_ValidateSignalResult validator;
  CommandHistory history;

 private:
  void discardChildren();
  void applyAudioSettings(AudioEngine& engine, const ClientOptions& options) const;
  void onAudioEvent(AudioEvent event);
  void reportEvent(TransportEvent event);

  const Workers& workers_;
  const Kind kind_;
  const platform::Task onSignal_;

  std::shared_ptr<AudioEngine> engine_;
  bool isReleased_ = true;
  bool isStarted_ = false;
  bool detectDeviceChange_ = false;
  ClientCode clientCode_ = ClientCode::unbound;
  AudioState audioState_ = AudioState::stopped;
};

}  // namespace tessaro::navok

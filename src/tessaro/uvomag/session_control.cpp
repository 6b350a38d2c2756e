/*
 * Prepares the audio session for a reader: route, activation, remote control and volume. The
 * functions keep no state here, and a failed step does not stop the ones after it. Only
 * `isHeadsetPluggedIn` and `ensureVolume` give the caller an answer to act on.
 */
#include "tessaro/uvomag/session_control.h"

#include "tessaro/platform/audio/session.h"
#include "tessaro/platform/audio/wav.h"
#include "tessaro/uvomag/log.h"

namespace tessaro::uvomag {

using namespace platform;

namespace {

constexpr float kRaiseVolumeBelow = 0.78125F;
constexpr float kRefuseVolumeBelow = 0.8F;

Result<> playSilence() {
  // 0x80 is the midpoint of unsigned 8-bit sound, so this single sample is silent even before the
  // volume is set to zero.
  const Bytes sound = makeWav({.sampleRate = 24000}, Bytes{0x80});
  return WavPlayer::open(sound).and_then([](const std::unique_ptr<WavPlayer>& player) {
    player->setVolume(0);
    return player->play();
  });
}

}  // namespace

bool isHeadsetPluggedIn() {
  const auto route = AudioSession::route();
  // A route that cannot be read counts as no headset.
  return route && route->hasOutput(AudioPort::headphones);
}

void deactivateSession() {
  const auto done = AudioSession::setActive(false);
  // A busy session is the one failure that goes unlogged.
  if (!done && audioStatus(done.error()) != AudioStatus::busy) {
    log::error("ActivateAS: AVAudioSession deactivate failed: {}", done.error().description);
  }
}

void activateSession() {
  if (const auto done = AudioSession::setCategory(AudioCategory::playAndRecord); !done) {
    log::error("ActivateAS: AVAudioSession setCategory failed: {}", done.error().description);
  }
  if (const auto done = AudioSession::setActive(true); !done) {
    log::error("ActivateAS: AVAudioSession setActive failed: {}", done.error().description);
  }
  if (const auto done = AudioSession::setMode(AudioMode::measurement); !done) {
    log::warning("ActivateAS: AVAudioSession setMode returned {}", done.error().code);
  }
}

void remoteControlEventEnable(bool enabled) {
  AudioSession::setRemoteControlClaimed(enabled);
  if (!enabled) return;
  // The claim holds only for the application that played last.
  if (const auto played = playSilence(); !played) {
    log::error("Remote control enable: player init failed: {}", played.error().description);
  }
}

bool ensureVolume(bool mayRaise) {
  const float volume = AudioSession::outputVolume();
  // At a volume of 0.79 the answer is false if raising is not allowed. If it is allowed, 0.79 is
  // left alone and the answer is true; 0.7 would be set to 1.
  if (!mayRaise) return volume >= kRefuseVolumeBelow;
  // If it cannot be raised, the connect task will show whether it is enough.
  if (volume < kRaiseVolumeBelow) std::ignore = AudioSession::setOutputVolume(1);
  return true;
}

}  // namespace tessaro::uvomag

/*
 * Keeps one repeating player for the current tone type. A mutex covers each call, so type and
 * player change together. `setAs` only prepares a tone, and `resume` makes it sound.
 */
#include "tessaro/uvomag/tone_player.h"

#include "tessaro/uvomag/log.h"

namespace tessaro::uvomag {
namespace {

void logFailure(const Error& error) { log::error("PlayTone: player init failed: {}", error.description); }

}  // namespace

void TonePlayer::setAs(ToneType type) {
  const std::lock_guard lock(mutex_);
  // Setting the current type again leaves its player as it is, playing or paused.
  if (type == type_) return;
  type_ = type;
  player_.reset();
  if (type == ToneType::none) return;

  auto player = platform::WavPlayer::open(powerToneSound(type), platform::WavPlayer::Repeat::forever);
  if (player) {
    player_ = std::move(*player);
  } else {
    logFailure(player.error());
  }
}

ToneType TonePlayer::type() const {
  const std::lock_guard lock(mutex_);
  return type_;
}

void TonePlayer::pause() {
  const std::lock_guard lock(mutex_);
  if (player_) player_->pause();
}

void TonePlayer::resume() {
  const std::lock_guard lock(mutex_);
  // There is no player for `none`, nor after a failed opening.
  if (!player_) return;
  if (const auto playing = player_->play(); !playing) logFailure(playing.error());
}

}  // namespace tessaro::uvomag

/*
 * Counts down the tries that a silent reader has. Starting a wait stores its length and tries,
 * then posts one check under the engine's lock; a check that comes due uses up a try and either
 * posts the next and prompts, or reports the time-out. The generation number ties these together:
 * every start, restart and stop raises it, so a check posted earlier finds a different number and
 * does nothing.
 */
#include "tessaro/navok/engine/answer_timer.h"

#include "tessaro/navok/engine/engine.h"

namespace tessaro::navok {

void AnswerTimer::awaitAnswer(platform::Duration wait, int tries) {
  interrupted_.reset();
  start({.duration = wait + playingTime()}, tries);
}

void AnswerTimer::awaitNextBlock() {
  constexpr auto kWait = 2s;
  constexpr int kTries = 4;
  // When one block follows another, the running wait is already for a block, so the answer's wait
  // set aside earlier keeps its own tries.
  if (running_ && !running_->isForBlock) interrupted_ = {*running_, engine_.state.sendTryLeft};
  start({.duration = kWait + playingTime(), .isForBlock = true}, kTries);
}

void AnswerTimer::resumeAwaitingAnswer() {
  if (!running_ || !running_->isForBlock) return;
  // Copied first because stop() clears it.
  const auto interrupted = interrupted_;
  stop();
  if (interrupted) start(interrupted->wait, interrupted->tries);
}

void AnswerTimer::restartWait() {
  if (!running_) return;
  const auto check = [this, generation = ++generation_] {
    // A check may already be waiting for the lock when its timer is cancelled.
    if (generation == generation_) expire();
  };
  check_ = engine_.transport().loop(Worker::timer).postAfter(running_->duration, engine_.locked(check));
}

void AnswerTimer::stop() {
  ++generation_;
  check_.cancel();
  running_.reset();
  interrupted_.reset();
}

void AnswerTimer::start(Wait wait, int tries) {
  engine_.state.sendTryLeft = tries;
  running_ = wait;
  restartWait();
}

platform::Duration AnswerTimer::playingTime() const {
  return platform::fromSeconds(engine_.transport().getSignalPlayingTime());
}

void AnswerTimer::expire() {
  // With 4 tries the first three expiries prompt, leaving 3, 2 and 1; the fourth leaves 0 and
  // times out.
  if (--engine_.state.sendTryLeft < 1) {
    restartAudioAfterTimeout();
    return engine_.handleTimeout();
  }
  restartWait();
  if (running_->isForBlock) return engine_.receiver.askForBlockAgain();
  engine_.sender.resendAfterTimeout();
}

/// The silence may be the microphone's.
void AnswerTimer::restartAudioAfterTimeout() {
  if (!engine_.modes.isAudioMode()) return;
  engine_.transport().forceResetIsStartedAudioPlayerAndRecorder();
  engine_.transport().loop(Worker::timer).post(engine_.locked([this] {
    // The report of the time-out may have stopped the link meanwhile.
    if (engine_.modes.isAudioMode()) engine_.transport().startGA_GenericAudioController();
  }));
}

}  // namespace tessaro::navok

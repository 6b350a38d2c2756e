// The wait for a reader that ought to speak next.
#pragma once

#include <cstdint>
#include <optional>

#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::navok {

class Engine;

/// Each time the wait runs out it uses up a try to prompt the reader again; with none left the engine times out. It
/// runs on the transport's timer thread.
class AnswerTimer {
 public:
  explicit AnswerTimer(Engine& engine) : engine_(engine) {}

  /// Prompts by sending the command again. The time that a frame takes to play is added to `wait`.
  void awaitAnswer(platform::Duration wait, int tries);
  /// Prompts with a NACK. The wait for an answer that this interrupts is set aside.
  void awaitNextBlock();
  /// The message whose blocks were awaited was a repeat: what was awaited before it is still to come.
  void resumeAwaitingAnswer();
  /// Begins the running wait afresh, with the tries that it has left.
  void restartWait();
  void stop();

  /// Changes whenever the timer is stopped or started.
  std::uint64_t generation() const { return generation_; }

 private:
  struct Wait {
    platform::Duration duration;
    bool isForBlock = false;
  };
  struct InterruptedWait {
    Wait wait;
    int tries = 0;
  };

  void start(Wait wait, int tries);
  platform::Duration playingTime() const;
  void expire();
  void restartAudioAfterTimeout();

  Engine& engine_;
  std::optional<Wait> running_;
  std::optional<InterruptedWait> interrupted_;
  std::uint64_t generation_ = 0;
  platform::ScopedTimer check_;
};

}  // namespace tessaro::navok

// Hands commands to the NAVOK reader API one at a time.
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::navok {
class DarEzudeController;
}

namespace tessaro::corvaflint {

/// The API refuses a command while the last one is unanswered, and drops one that has yet to be played for a newer
/// one. The application and the gateway answer whenever they like, so their commands wait here for their turn.
/// It belongs to the main loop.
class EclipseCommands {
 public:
  using Command = std::function<void(navok::DarEzudeController& api)>;

  void send(Command command);
  /// A card check is sent after the other commands, and once however often it is asked for meanwhile.
  void checkCard();
  /// Forgets a card check that has not been sent.
  void withdrawCardCheck() { wantsCardCheck_ = false; }
  void clear();

 private:
  void sendWhatIsDue();
  bool isBusy() const;

  std::deque<Command> waiting_;
  bool wantsCardCheck_ = false;
  std::optional<platform::Instant> lastSent_;
  platform::ScopedTimer retry_;
};

}  // namespace tessaro::corvaflint

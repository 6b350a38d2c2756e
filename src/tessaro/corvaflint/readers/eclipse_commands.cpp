/*
 * Holds back commands until the reader API can take them, then sends them in the order in which
 * they came. Both `send` and `checkCard` only record what is wanted and leave the rest to
 * `sendWhatIsDue`, which comes back by timer while `isBusy` says so.
 */
#include "tessaro/corvaflint/readers/eclipse_commands.h"

#include "tessaro/navok/api/dar_ezude_controller.h"

namespace tessaro::corvaflint {
namespace {

using navok::DarEzudeController;

/// The API counts as waiting only once a command is being played, which has begun by then.
constexpr auto kTimeToBeginPlaying = 300ms;
/// Longer than the API waits for any answer.
constexpr auto kLongestWait = 15s;
constexpr auto kRetryInterval = 20ms;

}  // namespace

void EclipseCommands::send(Command command) {
  waiting_.push_back(std::move(command));
  sendWhatIsDue();
}

void EclipseCommands::checkCard() {
  wantsCardCheck_ = true;
  sendWhatIsDue();
}

void EclipseCommands::clear() {
  waiting_.clear();
  wantsCardCheck_ = false;
  retry_.cancel();
}

bool EclipseCommands::isBusy() const {
  if (!lastSent_) return false;
  // A command sent 100 ms ago blocks the next in any state, one sent 2 s ago only while the API
  // waits for a response, and one sent 15 s ago no longer.
  const auto age = platform::now() - *lastSent_;
  const auto state = DarEzudeController::sharedController().getDarEzudeControllerState();
  return age < kTimeToBeginPlaying ||
         (state == navok::DarEzudeControllerState::waitingForResponse && age < kLongestWait);
}

void EclipseCommands::sendWhatIsDue() {
  while (!waiting_.empty() || wantsCardCheck_) {
    if (isBusy()) {
      retry_ = platform::RunLoop::main().postAfter(kRetryInterval, [this] { sendWhatIsDue(); });
      return;
    }
    lastSent_ = platform::now();
    auto& api = DarEzudeController::sharedController();
    if (waiting_.empty()) {
      wantsCardCheck_ = false;
      return api.checkCard();
    }
    // Taken off the queue before it runs, so the command itself may call `send` or `clear`.
    const Command command = std::move(waiting_.front());
    waiting_.pop_front();
    command(api);
  }
}

}  // namespace tessaro::corvaflint

/*
 * Builds each log line, masks card numbers in it and passes it to one sink, the live delegate or
 * else the console; the switch and the delegate are process-wide state.
 */
#include "tessaro/corvaflint/rest/log.h"

#include <atomic>

#include "tessaro/core/guarded.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/documents/regex.h"

namespace tessaro::corvaflint {
namespace {

std::atomic<bool> isLogging{false};

// Never destroyed, so logging still works while other statics are being torn down at exit.
Guarded<std::weak_ptr<CFTSessionProtocol>>& logDelegate() {
  static auto& instance = *new Guarded<std::weak_ptr<CFTSessionProtocol>>;
  return instance;
}

// Matches runs of 13 to 19 digits. 4111111111111111 becomes 411111******1111; the six stars do not
// depend on how many digits they replace.
std::string maskCardNumbers(std::string_view text) {
  static const auto& cardNumber = *new platform::Regex(R"(\b([2-6]\d{5})\d{3,9}(\d{4})\b)");
  return cardNumber.replaceAll(text, "$1******$2");
}

}  // namespace

bool log::isEnabled() { return isLogging; }
void log::setEnabled(bool enabled) { isLogging = enabled; }
std::shared_ptr<CFTSessionProtocol> log::delegate() { return logDelegate().get().lock(); }
void log::setDelegate(std::weak_ptr<CFTSessionProtocol> delegate) { logDelegate().set(std::move(delegate)); }

void printLog(LogPieces pieces) {
  if (!isLogging) return;
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  // Masking follows the joining, so a number split over two pieces is caught too.
  const std::string line = "CorvaFlint " + maskCardNumbers(text);
  if (const auto delegate = log::delegate()) return delegate->logOutput(line);
  platform::console::write(line);
}

void logDeprecation(std::string_view operation, std::string_view successor) {
  printLog({operation, " DEPRECATED, USE ", successor, " INSTEAD"});
}

}  // namespace tessaro::corvaflint

/*
 * Builds each log line from an operation's name and a format, then hands it to the sink that the
 * log points to.
 */
#include "tessaro/ikor/link/log.h"

#include <fmt/format.h>

#include "tessaro/platform/device/console.h"

namespace tessaro::ikor {
namespace {

constexpr std::string_view kNamePlaceholder = "%s";

class ConsoleSink : public LogSink {
 public:
  void logEntry(const std::string& text, Severity) override { platform::console::write(text); }
};

}  // namespace

LogSink& consoleSink() {
  // Never destroyed, so destructors that run at program exit can still log.
  static auto& sink = *new ConsoleSink;
  return sink;
}

Log::Log(LogSink& sink, std::string_view owner, std::string_view operation, char mark)
    : sink_(&sink), name_(fmt::format("{}[{} {}]", mark, owner, operation)) {}

Log Log::enter(LogSink& sink, std::string_view owner, std::string_view operation, char mark) {
  Log log(sink, owner, operation, mark);
  log.debug(kNamePlaceholder);
  return log;
}

Log Log::onConsole() const {
  Log log = *this;
  log.sink_ = &consoleSink();
  return log;
}

void Log::emit(Severity severity, std::string_view format, fmt::format_args values) const {
  std::string line;
  // Only a leading "%s" is replaced, and it is cut off because fmt would print it literally: "%s
  // Host {}" becomes "-[ICNetwork _openConnection] Host " and the value.
  if (format.starts_with(kNamePlaceholder)) {
    line = name_;
    format.remove_prefix(kNamePlaceholder.size());
  }
  sink_->logEntry(line + fmt::vformat(format, values), severity);
}

}  // namespace tessaro::ikor

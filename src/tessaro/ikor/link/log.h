// The library's log lines, most of which begin with the name of the operation that writes them.
#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>

namespace tessaro::ikor {

enum class Severity { debug = 0, info = 1, trace = 2, warn = 3, error = 4, fatal = 5 };

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void logEntry(const std::string& text, Severity severity) = 0;
};

/// For classes that have no delegate.
LogSink& consoleSink();

/// The log of one operation. A "%s" at the start of a format stands for the operation's full name, "-[Owner name]".
///
///     const auto log = Log::enter(*this, "ICNetwork", "_openConnection");
///     log.error("%s Host {} is unreachable", host);
class Log {
 public:
  /// Operations of a class as a whole are marked "+" instead.
  Log(LogSink& sink, std::string_view owner, std::string_view operation, char mark = '-');
  /// Also logs the name alone, as most operations do when they start.
  static Log enter(LogSink& sink, std::string_view owner, std::string_view operation, char mark = '-');

  /// The same operation's log on the console.
  Log onConsole() const;

  template <typename... Values>
  void write(Severity severity, std::string_view format, const Values&... values) const {
    emit(severity, format, fmt::make_format_args(values...));
  }
  void debug(std::string_view format, const auto&... values) const { write(Severity::debug, format, values...); }
  void info(std::string_view format, const auto&... values) const { write(Severity::info, format, values...); }
  void trace(std::string_view format, const auto&... values) const { write(Severity::trace, format, values...); }
  void warn(std::string_view format, const auto&... values) const { write(Severity::warn, format, values...); }
  void error(std::string_view format, const auto&... values) const { write(Severity::error, format, values...); }
  void fatal(std::string_view format, const auto&... values) const { write(Severity::fatal, format, values...); }

 private:
  void emit(Severity severity, std::string_view format, fmt::format_args values) const;

  LogSink* sink_;
  std::string name_;
};

}  // namespace tessaro::ikor

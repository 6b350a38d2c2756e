// Diagnostic lines for terminal management.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::derarevi {

enum class TmsLogLevel : std::int32_t { debug = 0, info = 1, warn = 2, fatal = 3 };

struct TmsLogEntry {
  std::string logEntry;
  TmsLogLevel logLevel = TmsLogLevel::debug;
  std::string dateAndTime;  ///< "yyyyMMddHHmmss.SSS" in UTC.
};

class TmsLogEntries {
 public:
  /// A text of more than 250 characters becomes several entries.
  void addLogEntry(std::string_view text, TmsLogLevel level);
  /// One entry, whatever its length.
  void addProcessedLogEntry(std::string_view text, TmsLogLevel level);
  const std::vector<TmsLogEntry>& getLogEntries() const { return entries_; }

 private:
  std::vector<TmsLogEntry> entries_;
};

}  // namespace tessaro::derarevi

/*
 * Collects diagnostic lines in memory, cutting long texts into pieces and stamping each entry with
 * its own time.
 */
#include "tessaro/derarevi/tms/log_entries.h"

#include "tessaro/core/utf8.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi {

void TmsLogEntries::addLogEntry(std::string_view text, TmsLogLevel level) {
  constexpr std::size_t kLongestEntry = 250;
  // The test comes last so that an empty text still adds one entry.
  do {
    const auto piece = utf8::substring(text, 0, kLongestEntry);
    addProcessedLogEntry(piece, level);
    text.remove_prefix(piece.size());
  } while (!text.empty());
}

void TmsLogEntries::addProcessedLogEntry(std::string_view text, TmsLogLevel level) {
  entries_.push_back({std::string(text), level,
                      platform::formatDate(platform::wallTime(), "yyyyMMddHHmmss.SSS", platform::Zone::utc)});
}

}  // namespace tessaro::derarevi

// The commands that went each way, by which the old-firmware engine recognises repeats.
#pragma once

#include <vector>

#include "tessaro/navok/transport/messages.h"

namespace tessaro::navok {

struct CommandHistory {
  static constexpr std::size_t kFull = 200;

  /// The entry that fills the history makes it forget its older half.
  void record(CommandHistoryEntry entry) {
    if (!isEnabled) return;
    entries.push_back(std::move(entry));
    if (entries.size() >= kFull) entries.erase(entries.begin(), entries.end() - kFull / 2);
  }

  bool isEnabled = false;
  std::vector<CommandHistoryEntry> entries;
};

}  // namespace tessaro::navok

// The one blocking primitive, from which every other wait of the platform is made.
#pragma once

#include <atomic>
#include <cstdint>

#include "tessaro/platform/time/clock.h"

namespace tessaro::platform {

/// A flag that any thread raises and one thread at a time waits for. A successful wait lowers it again.
class Event {
 public:
  /// Under the real clock this takes no lock and allocates nothing, so an audio callback may call it.
  void signal();
  /// False if the deadline came first.
  bool waitUntil(Instant deadline);

 private:
  friend class Scheduler;

  enum State : std::uint32_t { lowered, raised, awaited };
  std::atomic<std::uint32_t> state_{lowered};
};

}  // namespace tessaro::platform

/*
 * Reads time from the active `Scheduler` if there is one and from the system's clocks otherwise,
 * so deadlines and sleeps built on `now` follow simulated time too.
 */
#include "tessaro/platform/time/clock.h"

#include <algorithm>
#include <cmath>

#include "tessaro/platform/time/event.h"
#include "tessaro/platform/time/scheduler.h"

namespace tessaro::platform {

Instant now() {
  if (const auto* scheduler = Scheduler::active()) return scheduler->now();
  return std::chrono::steady_clock::now();
}

WallTime wallTime() {
  if (const auto* scheduler = Scheduler::active()) return scheduler->wallTime();
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

Instant deadlineAfter(Duration delay) {
  const Instant start = now();
  // Compares by subtracting, because adding a huge delay to `start` would overflow. A negative
  // delay gives `start` itself.
  return delay >= kNever - start ? kNever : start + std::max(delay, Duration::zero());
}

Duration fromSeconds(double seconds) {
  constexpr double kLongest = 9e9;  // Just short of what 64 bits of nanoseconds hold.
  // Tested first, as NaN fails every comparison and would slip past the range check into the
  // rounding.
  if (std::isnan(seconds)) return Duration::zero();
  if (std::abs(seconds) > kLongest) return seconds > 0 ? kForever : -kForever;
  return std::chrono::round<Duration>(std::chrono::duration<double>(seconds));
}

double toSeconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

void sleepFor(Duration duration) { sleepUntil(deadlineAfter(duration)); }

// Nothing else can signal this temporary event, so only the deadline ends the wait.
void sleepUntil(Instant deadline) { Event{}.waitUntil(deadline); }

}  // namespace tessaro::platform

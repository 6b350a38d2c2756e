// The one clock that every wait and every date in the library reads.
#pragma once

#include <chrono>

namespace tessaro {

using namespace std::chrono_literals;

namespace platform {

using Duration = std::chrono::nanoseconds;
/// A moment on the monotonic clock, for deadlines and intervals.
using Instant = std::chrono::time_point<std::chrono::steady_clock, Duration>;
/// A moment in the calendar. Milliseconds, so that every four-digit year fits.
using WallTime = std::chrono::sys_time<std::chrono::milliseconds>;

inline constexpr Duration kForever = Duration::max();
inline constexpr Instant kNever = Instant::max();

Instant now();
WallTime wallTime();

/// `now() + delay`, where a negative delay counts as none and one too long to count gives `kNever`.
Instant deadlineAfter(Duration delay);

/// For intervals that arrive as a number of seconds. Saturates; not-a-number gives zero.
Duration fromSeconds(double seconds);
double toSeconds(Duration duration);

void sleepFor(Duration duration);
void sleepUntil(Instant deadline);

}  // namespace platform
}  // namespace tessaro

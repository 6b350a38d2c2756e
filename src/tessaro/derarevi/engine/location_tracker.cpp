/*
 * Keeps the newest recent position from the platform's location updates, with one mutex guarding
 * the switch, the subscription and the fix. `start` needs `enable` first; `stop` ends the updates
 * but leaves the last fix readable.
 */
#include "tessaro/derarevi/engine/location_tracker.h"

#include <fmt/format.h>

#include "tessaro/core/weak_callback.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::derarevi {

void LocationTracker::enable() {
  const std::lock_guard lock(mutex_);
  enabled_ = true;
}

bool LocationTracker::isEnabled() const {
  const std::lock_guard lock(mutex_);
  return enabled_;
}

void LocationTracker::start() {
  {
    const std::lock_guard lock(mutex_);
    if (!enabled_) return;
    updates_ = platform::observeLocation(weakCallback(weak_from_this(), &LocationTracker::take));
  }
  // Outside the block above, because `take` locks the same mutex, which is not recursive.
  if (const auto fix = platform::location()) take(*fix);
}

void LocationTracker::stop() {
  const std::lock_guard lock(mutex_);
  updates_.cancel();
}

std::optional<platform::Location> LocationTracker::latest() const {
  const std::lock_guard lock(mutex_);
  return latest_;
}

std::optional<platform::Location> LocationTracker::current() const {
  return isEnabled() ? platform::location() : std::nullopt;
}

void LocationTracker::take(const platform::Location& fix) {
  constexpr auto kOldestFix = 300s;
  platform::console::write(
      fmt::format("Location [Lat, Long, Acc, ...] {}, {}, {}", fix.latitude, fix.longitude, fix.accuracyInMetres));
  // The age is judged on arrival and in both directions: a fix 299 seconds old is kept, one
  // stamped 300 seconds ago or ahead is dropped.
  if (std::chrono::abs(platform::wallTime() - fix.time) >= kOldestFix) return;
  const std::lock_guard lock(mutex_);
  latest_ = fix;
}

}  // namespace tessaro::derarevi

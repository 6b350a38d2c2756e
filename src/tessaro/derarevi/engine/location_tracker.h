// Where the device is while a transaction runs.
#pragma once

#include <memory>
#include <mutex>

#include "tessaro/platform/device/device.h"

namespace tessaro::derarevi {

/// Any thread may use it. It does nothing until it is enabled. Make it with `std::make_shared`.
class LocationTracker : public std::enable_shared_from_this<LocationTracker> {
 public:
  void enable();
  bool isEnabled() const;
  void start();
  void stop();
  /// The last fix that came, less than five minutes old, between `start` and `stop`.
  std::optional<platform::Location> latest() const;
  /// The host's fix, however old.
  std::optional<platform::Location> current() const;

 private:
  void take(const platform::Location& fix);

  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::optional<platform::Location> latest_;
  platform::Subscription updates_;
};

}  // namespace tessaro::derarevi

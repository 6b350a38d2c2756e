// The hand-over of one result from the communication thread to a caller that waits for it.
#pragma once

#include <mutex>
#include <optional>

#include "tessaro/platform/threads/sync.h"

namespace tessaro::ikor {

/// Each request has its own, so a late answer can never reach another caller. Only the first delivery counts.
template <typename T>
class Mailbox {
 public:
  void deliver(T value) {
    const std::lock_guard lock(mutex_);
    if (!value_) value_.emplace(std::move(value));
    delivered_.notifyAll();
  }

  /// Nothing if the time ran out first.
  std::optional<T> waitFor(platform::Duration timeout) {
    std::unique_lock lock(mutex_);
    delivered_.waitFor(lock, timeout, [this] { return value_.has_value(); });
    return value_;
  }

  T wait() { return *waitFor(platform::kForever); }

 private:
  std::mutex mutex_;
  platform::Condition delivered_;
  std::optional<T> value_;
};

}  // namespace tessaro::ikor

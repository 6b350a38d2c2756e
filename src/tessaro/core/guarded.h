// A value that several threads share, together with its lock.
#pragma once

#include <mutex>
#include <utility>

namespace tessaro {

/// For settings, delegates and small tables. The lock is a plain one: never wait or call out inside `with`.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

  /// The old value is destroyed after the lock is released.
  void set(T value) { exchange(std::move(value)); }

  T exchange(T value) {
    const std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

  /// Calls `action(value)` under the lock and gives back a copy of what it returns.
  template <typename Action>
  auto with(Action&& action) {
    const std::lock_guard lock(mutex_);
    return std::forward<Action>(action)(value_);
  }

  template <typename Action>
  auto with(Action&& action) const {
    const std::lock_guard lock(mutex_);
    return std::forward<Action>(action)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tessaro

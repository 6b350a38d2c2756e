// Notices from one part of the process to whoever is listening.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tessaro/core/value.h"

namespace tessaro::platform {

struct Notification {
  std::string name;
  /// What the notice is about. Whoever defines the name says which type this holds.
  std::any object;
  Value info;
};

/// Keeps an observer registered for as long as it lives.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription() { cancel(); }

  /// No delivery begins after this. One that has begun on another thread is not waited for, so an observer that
  /// can be called from other threads holds its object weakly.
  void cancel();
  explicit operator bool() const { return end_ != nullptr; }

 private:
  std::function<void()> end_;
};

/// Delivers on the posting thread, before `post` returns, in the order of registration and with no lock held.
/// Observers may be added and removed from any thread, also during a delivery.
class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;

  NotificationCenter();
  static NotificationCenter& defaultCenter();

  Subscription observe(std::string_view name, Observer observer);
  void post(const Notification& notification);
  void post(std::string_view name, std::any object = {}, Value info = {});

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessaro::platform

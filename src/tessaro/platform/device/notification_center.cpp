/*
 * Keeps a list of registrations and calls those whose name matches a posted notice. `observe` adds
 * one and returns a subscription whose end function removes it. Centre and subscriptions share the
 * state, so a subscription may outlive its centre.
 */
#include "tessaro/platform/device/notification_center.h"

#include <atomic>
#include <utility>
#include <vector>

#include "tessaro/core/guarded.h"

namespace tessaro::platform {
namespace {

struct Registration {
  std::string name;
  NotificationCenter::Observer observer;
  // Atomic because a posting thread may check it while another cancels.
  std::atomic<bool> isActive{true};
};

using Registrations = std::vector<std::shared_ptr<Registration>>;

}  // namespace

Subscription::Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  // `previous` ends the old registration on return, once the new one is in place. Moving onto
  // itself leaves the subscription intact.
  const Subscription previous(std::exchange(end_, std::exchange(other.end_, nullptr)));
  return *this;
}

void Subscription::cancel() {
  // Emptied before the call, so a repeated cancel does nothing.
  if (const auto end = std::exchange(end_, nullptr)) end();
}

struct NotificationCenter::State {
  Guarded<Registrations> registrations;
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto& center = *new NotificationCenter;
  return center;
}

Subscription NotificationCenter::observe(std::string_view name, Observer observer) {
  const auto registration = std::make_shared<Registration>();
  registration->name = name;
  registration->observer = std::move(observer);
  state_->registrations.with([&](Registrations& all) { all.push_back(registration); });
  return Subscription([state = state_, registration] {
    // Cleared first, to stop posts already walking a list that includes this registration.
    registration->isActive = false;
    state->registrations.with([&](Registrations& all) { std::erase(all, registration); });
  });
}

void NotificationCenter::post(const Notification& notification) {
  // Walks a snapshot, so observers may change the list meanwhile; one added now hears the next
  // post.
  for (const auto& registration : state_->registrations.get()) {
    if (registration->isActive && registration->name == notification.name) registration->observer(notification);
  }
}

void NotificationCenter::post(std::string_view name, std::any object, Value info) {
  post(Notification{std::string(name), std::move(object), std::move(info)});
}

}  // namespace tessaro::platform

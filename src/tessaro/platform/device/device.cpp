/*
 * Holds one process-wide record of what the host reports about the machine and the application,
 * filled with defaults on first use. Setters replace a whole value at a time. Bluetooth and
 * location changes travel through a notification centre private to the record, while life-cycle
 * notices go to the default one. A value is stored before its notice is posted, so an observer can
 * read it back.
 */
#include "tessaro/platform/device/device.h"

#include <sys/utsname.h>

#include <atomic>
#include <cerrno>

#include "tessaro/core/guarded.h"

namespace tessaro::platform {
namespace {

using Strings = std::map<std::string, std::string, std::less<>>;

constexpr std::string_view kBluetoothStateChanged = "BluetoothStateChanged";
constexpr std::string_view kLocationChanged = "LocationChanged";

DeviceInfo thisMachine() {
  // Zeroed first, so that the fields are empty strings if uname fails.
  utsname system{};
  uname(&system);
  return {.name = system.nodename,
          .model = "Computer",
          .machine = system.machine,
          .systemName = system.sysname,
          .systemVersion = system.release};
}

struct Host {
  Guarded<DeviceInfo> device{thisMachine()};
  Guarded<ApplicationInfo> application{ApplicationInfo{.name = program_invocation_short_name}};
  std::atomic<ApplicationState> applicationState{ApplicationState::active};
  Guarded<Battery> battery;
  std::atomic<bool> isIdleTimerDisabled{false};
  std::atomic<BluetoothState> bluetoothState{BluetoothState::poweredOn};
  Guarded<std::optional<Location>> location;
  Guarded<Strings> strings;
  NotificationCenter changes;
};

Host& host() {
  // Never deleted, so threads that still run while the process exits can go on using it.
  static auto& instance = *new Host;
  return instance;
}

// `T` must be the exact type posted under `name`; for another, any_cast throws std::bad_any_cast
// out of the post.
template <typename T, typename Observer>
Subscription observeChange(std::string_view name, Observer observer) {
  return host().changes.observe(name, [observer = std::move(observer)](const Notification& notification) {
    observer(std::any_cast<const T&>(notification.object));
  });
}

/// One step between neighbouring states.
void enter(ApplicationState state) {
  // The swap yields the state that was really replaced, so entering the current state again posts
  // nothing.
  const ApplicationState previous = host().applicationState.exchange(state);
  if (previous == state) return;
  auto& center = NotificationCenter::defaultCenter();
  switch (state) {
    case ApplicationState::active:
      return center.post(kApplicationDidBecomeActive);
    case ApplicationState::background:
      return center.post(kApplicationDidEnterBackground);
    case ApplicationState::inactive:
      return center.post(previous == ApplicationState::active ? kApplicationWillResignActive
                                                              : kApplicationWillEnterForeground);
  }
}

}  // namespace

DeviceInfo deviceInfo() { return host().device.get(); }

void setDeviceInfo(DeviceInfo info) { host().device.set(std::move(info)); }

ApplicationInfo applicationInfo() { return host().application.get(); }

void setApplicationInfo(ApplicationInfo info) { host().application.set(std::move(info)); }

ApplicationState applicationState() { return host().applicationState; }

void setApplicationState(ApplicationState state) {
  // Without this check, setting active while active would step through inactive and post two
  // notices. From background to active the notices are kApplicationWillEnterForeground, then
  // kApplicationDidBecomeActive. If the target is inactive, the second step finds it already
  // entered.
  if (state == applicationState()) return;
  enter(ApplicationState::inactive);
  enter(state);
}

void announceTermination() { NotificationCenter::defaultCenter().post(kApplicationWillTerminate); }

Battery battery() { return host().battery.get(); }

void setBattery(Battery battery) { host().battery.set(battery); }

bool isIdleTimerDisabled() { return host().isIdleTimerDisabled; }

void setIdleTimerDisabled(bool disabled) { host().isIdleTimerDisabled = disabled; }

BluetoothState bluetoothState() { return host().bluetoothState; }

void setBluetoothState(BluetoothState state) {
  if (host().bluetoothState.exchange(state) != state) host().changes.post(kBluetoothStateChanged, state);
}

Subscription observeBluetoothState(std::function<void(BluetoothState)> observer) {
  return observeChange<BluetoothState>(kBluetoothStateChanged, std::move(observer));
}

std::optional<Location> location() { return host().location.get(); }

void setLocation(const Location& location) {
  // Not compared with the last one: reporting the same place twice notifies observers twice.
  host().location.set(location);
  host().changes.post(kLocationChanged, location);
}

Subscription observeLocation(std::function<void(const Location&)> observer) {
  return observeChange<Location>(kLocationChanged, std::move(observer));
}

std::string localizedString(std::string_view key, std::optional<std::string_view> fallback) {
  return host().strings.with([&](const Strings& strings) {
    // The transparent comparison in `Strings` lets a string_view be looked up without building a
    // string.
    const auto found = strings.find(key);
    return found != strings.end() ? found->second : std::string(fallback.value_or(key));
  });
}

void setLocalizedStrings(Strings strings) { host().strings.set(std::move(strings)); }

}  // namespace tessaro::platform

// What the host tells the libraries about the machine and the application. Any thread may read or set it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/platform/device/notification_center.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::platform {

struct DeviceInfo {
  std::string name;           ///< By default the host name.
  std::string model;          ///< The kind of device, for people.
  std::string machine;        ///< The hardware identifier, by which the audio readers choose their signal settings.
  std::string systemName;     ///< By default the kernel's.
  std::string systemVersion;  ///< By default the kernel's release.
  std::string identifier;     ///< Tells this installation from others. Empty unless the host sets it.
  bool isTablet = false;
};
DeviceInfo deviceInfo();
void setDeviceInfo(DeviceInfo info);

struct ApplicationInfo {
  std::string name;  ///< By default the program's.
  std::string identifier;
  std::string version;
  std::string build;
};
ApplicationInfo applicationInfo();
void setApplicationInfo(ApplicationInfo info);

// The application's life cycle, posted to the default notification centre by the thread that reports the change.
inline constexpr std::string_view kApplicationWillResignActive = "ApplicationWillResignActive";
inline constexpr std::string_view kApplicationDidEnterBackground = "ApplicationDidEnterBackground";
inline constexpr std::string_view kApplicationWillEnterForeground = "ApplicationWillEnterForeground";
inline constexpr std::string_view kApplicationDidBecomeActive = "ApplicationDidBecomeActive";
inline constexpr std::string_view kApplicationWillTerminate = "ApplicationWillTerminate";

enum class ApplicationState { active, inactive, background };
ApplicationState applicationState();
/// Between active and background it passes through inactive, with the notice of each step.
void setApplicationState(ApplicationState state);
void announceTermination();

enum class BatteryState { unknown, unplugged, charging, full };
struct Battery {
  BatteryState state = BatteryState::unknown;
  std::optional<int> percent;
};
Battery battery();
void setBattery(Battery battery);

/// A library raises this while the machine must not go to sleep; the host reads it.
bool isIdleTimerDisabled();
void setIdleTimerDisabled(bool disabled);

enum class BluetoothState { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };
/// Powered on unless the host says otherwise.
BluetoothState bluetoothState();
void setBluetoothState(BluetoothState state);
/// Told of each change, on the thread that reports it.
Subscription observeBluetoothState(std::function<void(BluetoothState)> observer);

struct Location {
  double latitude = 0;
  double longitude = 0;
  double accuracyInMetres = 0;
  double altitudeInMetres = 0;
  double verticalAccuracyInMetres = 0;
  WallTime time;  ///< Of the fix.
};
/// The last one that the host reported.
std::optional<Location> location();
void setLocation(const Location& location);
Subscription observeLocation(std::function<void(const Location&)> observer);

/// The host's translation of `key`; without one `fallback`, or else the key itself.
std::string localizedString(std::string_view key, std::optional<std::string_view> fallback = std::nullopt);
void setLocalizedStrings(std::map<std::string, std::string, std::less<>> strings);

}  // namespace tessaro::platform

// Which iKOR terminals are attached, and what the library says about itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tessaro/ikor/link/log.h"
#include "tessaro/platform/io/accessory.h"

namespace tessaro::ikor {

/// The class operations of every channel: `ICIKORDevice::getConnectedTerminals()`. Any thread may call them.
class Terminals {
 public:
  using SerialNumber = std::optional<std::string>;

  /// The terminal that explicit opening and the connection checks look for. Nothing means any.
  static void setWantedDevice(SerialNumber serialNumber);
  static SerialNumber getWantedDevice();
  /// The first attached terminal with that serial number, or the first of all.
  static std::optional<platform::Accessory> getInvelcorCradle(const SerialNumber& serialNumber);
  static std::vector<std::string> getConnectedTerminals();

  // These describe the wanted terminal, and give nothing while it is away.
  /// Whether it is attached. A channel's own `isAvailable` says whether that channel is open.
  static bool isAvailable();
  static std::optional<std::string> serialNumber();
  static std::optional<std::string> modelNumber();
  static std::optional<std::string> name();
  /// The terminal sends character codes: "65.66" is "A.B".
  static std::optional<std::string> firmwareRevision();
  static std::optional<std::string> hardwareRevision();

  static std::string getVersionString();
  static std::string getRevisionString();
  static std::string severityLevelString(Severity severity);
  static const char* severityLevelStringA(Severity severity);
};

}  // namespace tessaro::ikor

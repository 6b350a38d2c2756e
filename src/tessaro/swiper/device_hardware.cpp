/*
 * Answers questions about the host from the machine identifier and the system version that the
 * platform reports. The identifier is looked up in a fixed table for a readable name, or compared
 * whole with a given list; versions are split into numbers and compared as lists. Nothing is kept
 * here between calls, so each one asks the platform again.
 */
#include "tessaro/swiper/device_hardware.h"

#include <algorithm>
#include <array>
#include <vector>

#include "tessaro/core/text.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::swiper::Reader_UIDeviceHardware {
namespace {

struct Model {
  std::string_view identifier;
  std::string_view name;
};

// Searched from the front by exact identifier, so an identifier should appear once; names may
// repeat, as for the simulators.
constexpr auto kModels = std::to_array<Model>({
    {"iPhone1,1", "iPhone 1G"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4 (GSM)"},
    {"iPhone3,2", "iPhone 4 (GSM Rev A)"},
    {"iPhone3,3", "iPhone 4 (CDMA)"},
    {"iPhone4,1", "iPhone 4S"},
    {"iPhone5,1", "iPhone 5 (GSM)"},
    {"iPhone5,2", "iPhone 5 (GSM + CDMA)"},
    {"iPhone5,3", "iPhone 5c (GSM)"},
    {"iPhone5,4", "iPhone 5c (Global)"},
    {"iPhone6,1", "iPhone 5s (GSM)"},
    {"iPhone6,2", "iPhone 5s (Global)"},
    {"iPhone7,1", "iPhone 6 plus"},
    {"iPhone7,2", "iPhone 6"},
    {"iPod1,1", "iPod Touch 1G"},
    {"iPod2,1", "iPod Touch 2G"},
    {"iPod3,1", "iPod Touch 3G"},
    {"iPod4,1", "iPod Touch 4G"},
    {"iPod5,1", "iPod Touch 5G"},
    {"iPad1,1", "iPad"},
    {"iPad2,1", "iPad 2 (WiFi)"},
    {"iPad2,2", "iPad 2 (GSM)"},
    {"iPad2,3", "iPad 2 (CDMA)"},
    {"iPad2,4", "iPad 2 (WiFi Rev A)"},
    {"iPad2,5", "iPad Mini (WiFi)"},
    {"iPad2,6", "iPad Mini (GSM)"},
    {"iPad2,7", "iPad Mini (GSM + CDMA)"},
    {"iPad3,1", "iPad 3 (WiFi)"},
    {"iPad3,2", "iPad 3 (GSM + CDMA)"},
    {"iPad3,3", "iPad 3 (GSM)"},
    {"iPad3,4", "iPad 4 (WiFi)"},
    {"iPad3,5", "iPad 4 (GSM)"},
    {"iPad3,6", "iPad 4 (GSM + CDMA)"},
    {"iPad4,1", "iPad Air (WiFi)"},
    {"iPad4,2", "iPad Air (Cellular)"},
    {"iPad4,4", "iPad Mini 2 (WiFi)"},
    {"iPad4,5", "iPad Mini 2 (Cellular)"},
    {"i386", "Simulator"},
    {"x86_64", "Simulator"},
});

// "7.1.2" becomes {7, 1, 2}. As plain text "10.3" would sort below "5.0".
std::vector<std::int64_t> numbersOf(std::string_view version) {
  std::vector<std::int64_t> numbers;
  for (const std::string& piece : split(version, ".")) numbers.push_back(leadingInteger(piece));
  return numbers;
}

}  // namespace

std::string sPlatform() { return platform::deviceInfo().machine; }

std::string sPlatformString() {
  const std::string identifier = sPlatform();
  const auto model = std::ranges::find(kModels, identifier, &Model::identifier);
  return model != kModels.end() ? std::string(model->name) : identifier;
}

bool isiOSLargerThanOrEqual(std::string_view version) {
  // Vectors compare element by element: {10, 3} is above {5, 0} at the first number. If one list
  // is the start of the other, the longer is greater, so 7.0.1 passes for 7.0.
  return numbersOf(platform::deviceInfo().systemVersion) >= numbersOf(version);
}

bool isOneOf(std::initializer_list<std::string_view> identifiers) {
  return std::ranges::find(identifiers, sPlatform()) != identifiers.end();
}

}  // namespace tessaro::swiper::Reader_UIDeviceHardware

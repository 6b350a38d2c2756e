// Odds and ends for hosts of the transport: dates, random values, EMV status bits and the name of the device.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::navok {

namespace GA_UtilityController {

void setNSUserDefaultsObject(Value object, std::string_view key);
Value getNSUserDefaultsObject(std::string_view key);

/// "2026-03-15 Sun 03:03:59 PM", in the local zone.
std::string getDateString(platform::WallTime date);
/// An empty format means "mm:ss.SSS".
std::string getCurrentTimeString(std::string_view format = {});

/// As long as `data`; where `data2` ends first, the rest is unchanged.
Bytes XOR(ByteView data, ByteView data2);
/// From `min` up to but not including `max`; `min` if there is no such number.
int getRandomNumberWithRange(int min, int max);
std::string getRandomHexString(int byteCount);

/// A line for each set bit of the terminal verification results, or of the transaction status information. Missing
/// bytes count as zero.
std::vector<std::string> decodeTag95(std::string_view text);
std::vector<std::string> decodeTag9B(std::string_view text);

}  // namespace GA_UtilityController

namespace GA_UIDeviceHardware {

/// The hardware identifier, such as "iPhone3,1".
std::string platform();
/// Its name for people, or the identifier itself.
std::string platformString();

}  // namespace GA_UIDeviceHardware

}  // namespace tessaro::navok

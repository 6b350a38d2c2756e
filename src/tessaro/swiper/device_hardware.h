// The host's model, and the rests that a swiper needs between runs on it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "tessaro/platform/time/clock.h"

namespace tessaro::swiper::Reader_UIDeviceHardware {

/// The machine identifier.
std::string sPlatform();
/// The model's name, or the identifier if it has none.
std::string sPlatformString();

/// Compares the system's version number by number, so that 10.3 is above 5.0.
bool isiOSLargerThanOrEqual(std::string_view version);
// These are lower bounds, not exact matches: system 7.1 passes all three, so code that tells
// versions apart must ask for the highest first.
inline bool isiOSLargerThanOrEqual5() { return isiOSLargerThanOrEqual("5.0"); }
inline bool isiOSLargerThanOrEqual6() { return isiOSLargerThanOrEqual("6.0"); }
inline bool isiOSLargerThanOrEqual7() { return isiOSLargerThanOrEqual("7.0"); }

// After plugging in, the rest for the KSN is twice the normal one, 1 s against 500 ms; for a swipe
// the two are equal.
constexpr platform::Duration getWaitTimeAfterOnPlugForKsn() { return 1s; }
constexpr platform::Duration getWaitTimeNormalForKsn() { return 500ms; }
constexpr platform::Duration getWaitTimeAfterOnPlugForSwipe() { return 500ms; }
constexpr platform::Duration getWaitTimeNormalForSwipe() { return 500ms; }

// Whether the machine identifier equals one of these in full. A prefix does not count, which
// matters because several models share their leading number.
bool isOneOf(std::initializer_list<std::string_view> identifiers);
inline bool isiPhone1G() { return isOneOf({"iPhone1,1"}); }
inline bool isiPhone3G() { return isOneOf({"iPhone1,2"}); }
inline bool isiPhone3GS() { return isOneOf({"iPhone2,1"}); }
inline bool isiPhone4GSM() { return isOneOf({"iPhone3,1", "iPhone3,2"}); }
inline bool isiPhone4CDMA() { return isOneOf({"iPhone3,3"}); }
inline bool isiPhone4S() { return isOneOf({"iPhone4,1"}); }
inline bool isiPhone5() { return isOneOf({"iPhone5,1", "iPhone5,2"}); }
inline bool isiPhone5c() { return isOneOf({"iPhone5,3", "iPhone5,4"}); }
// The identifier runs ahead of the name here: "iPhone6,1" is a 5s, and the iPhone 6 is
// "iPhone7,2".
inline bool isiPhone5s() { return isOneOf({"iPhone6,1", "iPhone6,2"}); }
inline bool isiPhone6plus() { return isOneOf({"iPhone7,1"}); }
inline bool isiPhone6() { return isOneOf({"iPhone7,2"}); }
inline bool isiPad1() { return isOneOf({"iPad1,1"}); }
inline bool isiPad2() { return isOneOf({"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"}); }
inline bool isiPad3() { return isOneOf({"iPad3,1", "iPad3,2", "iPad3,3"}); }
// Shares "iPad3" with the iPad 3; only the number after the comma, 4 to 6, tells them apart.
inline bool isiPad4() { return isOneOf({"iPad3,4", "iPad3,5", "iPad3,6"}); }
inline bool isiPadAir() { return isOneOf({"iPad4,1", "iPad4,2"}); }
// The first Mini is numbered among the iPad 2 models, from "iPad2,5" on, so `isiPad2` has to leave
// these out.
inline bool isiPadMini() { return isOneOf({"iPad2,5", "iPad2,6", "iPad2,7"}); }
inline bool isiPadMini2() { return isOneOf({"iPad4,4", "iPad4,5"}); }
inline bool isiPod4() { return isOneOf({"iPod4,1"}); }
inline bool isiPod5() { return isOneOf({"iPod5,1"}); }

}  // namespace tessaro::swiper::Reader_UIDeviceHardware

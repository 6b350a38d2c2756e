// Calendar dates and their text, in the Gregorian calendar and in English whatever the locale.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/platform/time/clock.h"

namespace tessaro::platform {

enum class Zone { local, utc };

/// Makes the local zone a fixed offset east of UTC; nothing gives it back to the system.
void setLocalTimeZone(std::optional<std::chrono::minutes> offset);
/// How far east of UTC the local zone is at that moment.
std::chrono::minutes localOffset(WallTime time);

struct DateTime {
  int year = 1970;
  int month = 1;  ///< 1 to 12.
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  bool operator==(const DateTime&) const = default;
};

DateTime toDateTime(WallTime time, Zone zone = Zone::local);
/// Nothing for a date or time of day that does not exist, or a year outside 1 to 9999.
std::optional<WallTime> toWallTime(const DateTime& date, Zone zone = Zone::local);

/// Patterns use the Unicode letters: yyyy yy, M MM MMM MMMM, d dd, EEE EEEE, H HH, h hh with a, m mm, s ss, S to SSS,
/// Z (+0100), ZZZZZ (+01:00, or Z) and z (GMT, GMT+1). Text in single quotes and anything but a letter stands for
/// itself. Any other letter is a misuse.
std::string formatDate(WallTime time, std::string_view pattern, Zone zone = Zone::local);
/// The whole text must fit the pattern and name a real date. "yy" means 2000 to 2099; a zone in the text wins.
std::optional<WallTime> parseDate(std::string_view text, std::string_view pattern, Zone zone = Zone::local);

/// "Sun, 06 Nov 1994 08:49:37 GMT". Parsing also takes the two obsolete forms of RFC 9110.
std::string formatHttpDate(WallTime time);
std::optional<WallTime> parseHttpDate(std::string_view text);

}  // namespace tessaro::platform

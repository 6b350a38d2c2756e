/*
 * Checks that dates are written and read by pattern in a given or local zone, that malformed or
 * impossible dates are refused, and that the three HTTP date forms are understood.
 */
#include "tessaro/platform/time/date.h"

#include "sim/kit/fixture.h"

namespace tessaro::platform {
namespace {

constexpr WallTime kExample{784111777s};  // The example date of RFC 9110.

TEST(Date, PatternsWriteAndReadInTheLocalZone) {
  // At 9.5 hours behind UTC, 08:49:37 on 6 November becomes 23:19:37 on the 5th, so the day
  // changes too.
  setLocalTimeZone(-9h - 30min);
  const std::pair<const char*, const char*> cases[] = {
      {"yyyyMMddHHmmss", "19941105231937"},
      {"yyyy-MM-dd'T'HH:mm:ss.SSSZ", "1994-11-05T23:19:37.000-0930"},
      {"EEEE d MMMM yyyy, h:mm:ss a ZZZZZ", "Saturday 5 November 1994, 11:19:37 PM -09:30"},
      {"dd MMM yyyy HH 'o''clock' mm ss z", "05 Nov 1994 23 o'clock 19 37 GMT-9:30"}};
  for (const auto& [pattern, text] : cases) {
    EXPECT_EQ(formatDate(kExample, pattern), text);
    EXPECT_EQ(parseDate(text, pattern), kExample) << text;
  }
  // The zone in the text overrides the local one.
  EXPECT_EQ(parseDate("1994-11-06 08:49:37Z", "yyyy-MM-dd HH:mm:ssZ"), kExample);
  // One millisecond before the epoch is 23:59:59.999 on the last day of 1969. The fraction is cut
  // to two digits, not rounded up.
  EXPECT_EQ(formatDate(WallTime{-1ms}, "yyMMdd hh a SS", Zone::utc), "691231 11 PM 99");
}

TEST(Date, OnlyRealDatesInTheExactFormAreRead) {
  EXPECT_TRUE(parseDate("2024-02-29", "yyyy-MM-dd"));
  EXPECT_TRUE(parseDate("9999-12-31", "yyyy-MM-dd"));
  for (const char* bad : {"2023-02-29", "2023-13-01", "2023-1-01", "23-01-01", "2023-01-01 ", "0000-01-01", ""}) {
    EXPECT_FALSE(parseDate(bad, "yyyy-MM-dd")) << bad;
  }
  EXPECT_FALSE(parseDate("24:00", "HH:mm"));
}

TEST(Date, HttpDatesInAllThreeForms) {
  EXPECT_EQ(formatHttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), kExample);
  // This form pads the day with a space and names no zone; it is taken as GMT.
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), kExample);
  // The two-digit year 01 is read as 2001.
  EXPECT_EQ(parseHttpDate("Sunday, 09-Sep-01 01:46:40 GMT"), WallTime{1000000000s});
  EXPECT_FALSE(parseHttpDate("Sun, 06 Nov 1994"));
}

}  // namespace
}  // namespace tessaro::platform

/*
 * Converts moments into calendar fields and text, and back. Both directions first cut the pattern
 * into fields with `fieldsOf`. `formatDate` then appends the text of each in turn, while
 * `DateParser` takes each off the front of the input and hands the collected numbers to
 * `toWallTime`, which checks them and removes the zone's offset. Local time comes from the system
 * or from one fixed offset that the whole process shares. Text that does not fit gives nothing,
 * but an unknown pattern letter throws.
 */
#include "tessaro/platform/time/date.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <ctime>
#include <span>
#include <vector>

#include "tessaro/core/error.h"
#include "tessaro/core/text.h"

namespace tessaro::platform {
namespace {

using std::chrono::minutes;

constexpr int kSystemZone = INT_MIN;
constinit std::atomic<int> localOffsetInMinutes{kSystemZone};

constexpr std::array<std::string_view, 12> kMonths{"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 2> kHalvesOfDay{"AM", "PM"};
constexpr std::string_view kHttpPattern = "EEE, dd MMM yyyy HH:mm:ss 'GMT'";

/// A run of one pattern letter, or one character that stands for itself.
struct Field {
  char symbol;
  std::size_t width;
  bool isLiteral;
};

// Two quotes in a row give one literal quote, inside or outside quoted text, so they are tested
// before the single quote that opens or closes it. `d 'o''clock'` becomes the field d and then the
// literals space, o, quote, c, l, o, c and k.
std::vector<Field> fieldsOf(std::string_view pattern) {
  std::vector<Field> fields;
  bool quoted = false;
  while (!pattern.empty()) {
    const char symbol = pattern.front();
    std::size_t width = 1;
    if (pattern.starts_with("''")) {
      fields.push_back({symbol, 1, true});
      width = 2;
    } else if (symbol == '\'') {
      quoted = !quoted;
    } else if (quoted || !isLetter(symbol)) {
      fields.push_back({symbol, 1, true});
    } else if (contains("yMdEHhamsSZz", {&symbol, 1})) {
      width = std::min(pattern.find_first_not_of(symbol), pattern.size());
      fields.push_back({symbol, width, false});
    } else {
      throw Exception{"DatePatternException", fmt::format("Unknown pattern letter {}", symbol)};
    }
    pattern.remove_prefix(width);
  }
  return fields;
}

/// Four letters ask for a whole name, fewer for its first three.
std::string_view nameFor(const Field& field, std::string_view name) {
  return field.width >= 4 ? name : name.substr(0, 3);
}

// The sign comes from the whole offset, since -30 minutes has 0 hours. For -90 minutes, z gives
// GMT-1:30, Z gives -0130 and ZZZZZ gives -01:30.
std::string formatZone(const Field& field, minutes offset) {
  const char sign = offset < 0min ? '-' : '+';
  const auto hours = abs(offset) / 1h;
  const auto rest = (abs(offset) % 1h).count();
  if (field.symbol == 'z') {
    if (offset == 0min) return "GMT";
    return rest == 0 ? fmt::format("GMT{}{}", sign, hours) : fmt::format("GMT{}{}:{:02}", sign, hours, rest);
  }
  if (field.width < 5) return fmt::format("{}{:02}{:02}", sign, hours, rest);
  return offset == 0min ? "Z" : fmt::format("{}{:02}:{:02}", sign, hours, rest);
}

std::chrono::year_month_day dayOf(const DateTime& date) { return std::chrono::year(date.year) / date.month / date.day; }

std::string formatField(const Field& field, const DateTime& date, minutes offset) {
  const auto number = [&field](int value) { return fmt::format("{:0{}}", value, field.width); };
  if (field.isLiteral) return {field.symbol};
  switch (field.symbol) {
    case 'y':
      return number(field.width == 2 ? date.year % 100 : date.year);
    case 'M':
      return field.width <= 2 ? number(date.month) : std::string(nameFor(field, kMonths[date.month - 1]));
    case 'd':
      return number(date.day);
    case 'E':
      return std::string(nameFor(field, kWeekdays[std::chrono::weekday(dayOf(date)).c_encoding()]));
    case 'H':
      return number(date.hour);
    case 'h':
      // Midnight and noon both give 12, and 13 gives (13 + 11) % 12 + 1 = 1.
      return number((date.hour + 11) % 12 + 1);
    case 'a':
      return std::string(kHalvesOfDay[date.hour / 12]);
    case 'm':
      return number(date.minute);
    case 's':
      return number(date.second);
    case 'S':
      // Digits are cut, not rounded: 45 ms is 045, so SS gives 04, while SSSSS pads on the right
      // to 04500.
      return padRight(fmt::format("{:03}", date.millisecond), field.width, '0').substr(0, field.width);
    default:
      return formatZone(field, offset);
  }
}

// Consumes its text while reading, so one instance serves for one `parse`. The twelve-hour clock,
// the half of the day and the zone are kept apart until every field is read, because a pattern may
// give them in any order.
class DateParser {
 public:
  explicit DateParser(std::string_view text) : text_(text) {}

  std::optional<WallTime> parse(const std::vector<Field>& fields, Zone zone) {
    for (const Field& field : fields) {
      if (!read(field)) return std::nullopt;
    }
    if (!text_.empty()) return std::nullopt;
    // 12 AM gives 12 % 12 + 0 = 0 and 12 PM gives 0 + 12 = 12. Without an a field the hour counts
    // as morning.
    if (clockHour_) date_.hour = *clockHour_ % 12 + 12 * halfOfDay_;
    // If the text names a zone, its fields are first taken as UTC and the offset comes off
    // afterwards: 10:00 +0100 becomes 09:00 UTC.
    const auto time = toWallTime(date_, offset_ ? Zone::utc : zone);
    if (!time) return std::nullopt;
    return *time - offset_.value_or(0min);
  }

 private:
  bool read(const Field& field) {
    if (field.isLiteral) return take({&field.symbol, 1});
    int weekday = 0;
    switch (field.symbol) {
      case 'y':
        return readYear(field);
      case 'M':
        return field.width <= 2 ? readNumber(field.width, 2, date_.month) : readName(field, kMonths, 1, date_.month);
      case 'd':
        return readNumber(field.width, 2, date_.day);
      case 'E':
        return readName(field, kWeekdays, 0, weekday);
      case 'H':
        return readNumber(field.width, 2, date_.hour);
      case 'h':
        // Checked here because the later % 12 would turn 0 or 13 into a valid hour.
        return readNumber(field.width, 2, clockHour_.emplace()) && *clockHour_ >= 1 && *clockHour_ <= 12;
      case 'a':
        return readName(field, kHalvesOfDay, 0, halfOfDay_);
      case 'm':
        return readNumber(field.width, 2, date_.minute);
      case 's':
        return readNumber(field.width, 2, date_.second);
      case 'S':
        return readFraction(field);
      default:
        return readZone();
    }
  }

  bool take(std::string_view expected) {
    if (!equalsIgnoringCase(text_.substr(0, expected.size()), expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }

  std::string_view takeDigits(std::size_t most) {
    const std::string_view digits = text_.substr(0, std::min(most, text_.find_first_not_of("0123456789")));
    text_.remove_prefix(digits.size());
    return digits;
  }

  // With a pattern of dd two digits are required, with d one or two. On failure the digits found
  // are already consumed and `value` is overwritten, so the caller has to give up on the text.
  bool readNumber(std::size_t fewestDigits, std::size_t mostDigits, int& value) {
    const std::string_view digits = takeDigits(std::max(fewestDigits, mostDigits));
    value = leadingInt32(digits);
    return digits.size() >= fewestDigits;
  }

  bool readYear(const Field& field) {
    const bool isShort = field.width == 2;
    // The limit of four digits lets fields touch: in 19941106, yyyy stops after 1994 and leaves
    // 1106 for MMdd.
    if (!readNumber(field.width, isShort ? 2 : 4, date_.year)) return false;
    if (isShort) date_.year += 2000;
    return true;
  }

  // The result is the position in `names` plus `firstValue`, so Mar gives 2 + 1 = 3. After a
  // failure `value` holds the last number tried and means nothing.
  bool readName(const Field& field, std::span<const std::string_view> names, int firstValue, int& value) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      value = firstValue + static_cast<int>(i);
      if (take(nameFor(field, names[i]))) return true;
    }
    return false;
  }

  // Digits count from the left, hence the padding: 5 under S is 500 ms. Those after the third are
  // dropped, so 123456 under SSSSSS is 123 ms.
  bool readFraction(const Field& field) {
    const std::string_view digits = takeDigits(field.width);
    date_.millisecond = leadingInt32(padRight(digits, 3, '0').substr(0, 3));
    return digits.size() == field.width;
  }

  // Accepts the same forms whichever zone letter the pattern used. A bare GMT or UTC is enough,
  // but without a name there must be a Z or a sign, and two digits for the hours.
  bool readZone() {
    offset_ = 0min;
    if (take("Z")) return true;
    const bool isNamed = take("GMT") || take("UTC");
    const bool isWest = take("-");
    if (!isWest && !take("+")) return isNamed;

    int hours = 0;
    int rest = 0;
    if (!readNumber(isNamed ? 1 : 2, 2, hours)) return false;
    // In +0530 the hours take 05 and the digit that follows announces minutes, giving 5 * 60 + 30
    // = 330. A colon does the same in +05:30.
    const bool hasMinutes = take(":") || (!text_.empty() && isDigit(text_.front()));
    if (hasMinutes && !readNumber(2, 2, rest)) return false;
    offset_ = minutes(hours * 60 + rest) * (isWest ? -1 : 1);
    return hours < 24 && rest < 60;
  }

  std::string_view text_;
  DateTime date_;
  std::optional<int> clockHour_;
  int halfOfDay_ = 0;
  // Empty if the text named no zone, which differs from zero: only then does the caller's zone
  // apply.
  std::optional<minutes> offset_;
};

minutes offsetAt(WallTime time, Zone zone) { return zone == Zone::utc ? 0min : localOffset(time); }

bool within(int value, int lowest, int highest) { return value >= lowest && value <= highest; }

}  // namespace

void setLocalTimeZone(std::optional<minutes> offset) {
  localOffsetInMinutes = offset ? static_cast<int>(offset->count()) : kSystemZone;
}

minutes localOffset(WallTime time) {
  if (const int fixed = localOffsetInMinutes; fixed != kSystemZone) return minutes(fixed);
  const std::time_t seconds = time.time_since_epoch() / 1s;
  std::tm local{};
  localtime_r(&seconds, &local);
  return minutes(local.tm_gmtoff / 60);
}

DateTime toDateTime(WallTime time, Zone zone) {
  time += offsetAt(time, zone);
  // Rounds down before 1970 too: one millisecond before the epoch belongs to 31 December 1969 at
  // 23:59:59.999, where truncation would leave a negative time of day.
  const auto midnight = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day day(midnight);
  const auto sinceMidnight = time - midnight;
  return {.year = static_cast<int>(day.year()),
          .month = static_cast<int>(static_cast<unsigned>(day.month())),
          .day = static_cast<int>(static_cast<unsigned>(day.day())),
          .hour = static_cast<int>(sinceMidnight / 1h),
          .minute = static_cast<int>(sinceMidnight % 1h / 1min),
          .second = static_cast<int>(sinceMidnight % 1min / 1s),
          .millisecond = static_cast<int>(sinceMidnight % 1s / 1ms)};
}

std::optional<WallTime> toWallTime(const DateTime& date, Zone zone) {
  const bool isDay = within(date.year, 1, 9999) && within(date.month, 1, 12) && within(date.day, 1, 31);
  const bool isTime = within(date.hour, 0, 23) && within(date.minute, 0, 59) && within(date.second, 0, 59) &&
                      within(date.millisecond, 0, 999);
  // The ranges are tested first because the calendar types do not keep arbitrary integers. `ok`
  // then rejects days such as 30 February.
  if (!isDay || !isTime || !dayOf(date).ok()) return std::nullopt;

  // Suppose a zone goes from +1 h to +2 h at 01:00 UTC, and 01:30 local time is sought. The first
  // look, at 01:30 UTC, finds +2 h; the second, at 23:30 UTC the day before, finds +1 h, so the
  // result is 00:30 UTC.
  const WallTime asUtc = std::chrono::sys_days(dayOf(date)) + 1h * date.hour + 1min * date.minute + 1s * date.second +
                         1ms * date.millisecond;
  // The offset depends on the moment sought; a second step settles it near a change of summer time.
  return asUtc - offsetAt(asUtc - offsetAt(asUtc, zone), zone);
}

std::string formatDate(WallTime time, std::string_view pattern, Zone zone) {
  const minutes offset = offsetAt(time, zone);
  // The offset is already added, so passing UTC keeps `toDateTime` from adding it again, and the
  // digits agree with any zone in the text.
  const DateTime date = toDateTime(time + offset, Zone::utc);
  std::string text;
  for (const Field& field : fieldsOf(pattern)) text += formatField(field, date, offset);
  return text;
}

std::optional<WallTime> parseDate(std::string_view text, std::string_view pattern, Zone zone) {
  return DateParser(text).parse(fieldsOf(pattern), zone);
}

std::string formatHttpDate(WallTime time) { return formatDate(time, kHttpPattern, Zone::utc); }

std::optional<WallTime> parseHttpDate(std::string_view text) {
  // Each attempt starts a new parser on the whole text. The last two patterns differ for days
  // below 10 that are padded with a space: dd insists on two digits, while the extra space in the
  // last pattern takes the padding.
  constexpr std::array<std::string_view, 4> kPatterns{kHttpPattern, "EEEE, dd-MMM-yy HH:mm:ss 'GMT'",
                                                      "EEE MMM dd HH:mm:ss yyyy", "EEE MMM  d HH:mm:ss yyyy"};
  for (const std::string_view pattern : kPatterns) {
    if (const auto time = parseDate(text, pattern, Zone::utc)) return time;
  }
  return std::nullopt;
}

}  // namespace tessaro::platform

/*
 * Converts between the texts of the SDK and those of the web service, and checks the periods that
 * the application asks for. A date changes form by way of a point in time in UTC, so the
 * conversion also validates it. Bad dates throw, while unreadable numbers, flags and unknown error
 * codes give an absent, false or general value.
 */
#include "tessaro/derarevi/soap/soap_utils.h"

#include <fmt/format.h>

#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/transaction_utils.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi::SOAPUtils {
namespace {

constexpr auto kLongestPeriod = std::chrono::days(31);

// Names are matched exactly, case included. A code that is not listed becomes the general unknown
// error.
constexpr std::pair<std::string_view, LibraryError> kServiceErrors[]{
    {"InvalidTimeZoneOffset", LibraryError::invalidTimeZoneOffset},
    {"LogOnDenied", LibraryError::logOnDenied},
    {"LogOnManuallyDisabled", LibraryError::logOnManuallyDisabled},
    {"LogOnAutomaticallyDisabled", LibraryError::logOnAutomaticallyDisabled},
    {"LogOnLocked", LibraryError::logOnLocked},
    {"InvalidLoginPlatform", LibraryError::invalidLoginPlatform},
};

// The attribute tells the compiler that code after a refusal is reached only with a usable value.
[[noreturn]] void refuse(std::string_view reason) { throw Exception(kInvalidArgumentException, reason); }

platform::WallTime readDate(std::string_view text, std::string_view pattern) {
  const auto date = platform::parseDate(text, pattern, platform::Zone::utc);
  if (!date) refuse(fmt::format(R"(Date string must be in "{}" format, could not parse: {})", pattern, text));
  return *date;
}

}  // namespace

platform::WallTime dateFromSDKDateString(std::string_view text) { return readDate(text, kPublicDatePattern); }

platform::WallTime dateFromSOAPDateString(std::string_view text) { return readDate(text, kSoapDatePattern); }

std::string sdkStringFromDate(platform::WallTime date) {
  return platform::formatDate(date, kPublicDatePattern, platform::Zone::utc);
}

std::string soapStringFromDate(platform::WallTime date) {
  return platform::formatDate(date, kSoapDatePattern, platform::Zone::utc);
}

std::string soapStringFromSdkString(std::string_view text) { return soapStringFromDate(dateFromSDKDateString(text)); }

std::string sdkStringFromSoapString(std::string_view text) { return sdkStringFromDate(dateFromSOAPDateString(text)); }

void checkDatesFromDate(OptionalTextView fromDate, OptionalTextView toDate) {
  // The null tests must come first, because both texts are dereferenced below.
  if (!fromDate) refuse("fromDate should not be null");
  if (!toDate) refuse("toDate should not be null");
  const auto from = dateFromSDKDateString(*fromDate);
  const auto to = dateFromSDKDateString(*toDate);
  if (from > to) refuse("fromDate should be before toDate");
  if (from == to) refuse("fromDate and toDate should be different");
  // Exactly 31 days still passes; one second more is refused.
  if (to - from > kLongestPeriod) refuse("The range between fromDate and toDate cannot be longer than 31 days");
}

std::optional<Decimal> numberFromString(std::string_view text) { return Decimal::parse(trimmed(text)); }

// Unlike for numbers, surrounding spaces are not removed, so a padded "true" counts as false. So
// does empty text.
bool boolFromString(std::string_view text) { return equalsIgnoringCase(text, "true"); }

Error getSOAPError(std::string_view serviceCode) {
  for (const auto& [name, code] : kServiceErrors) {
    if (name == serviceCode) return makeError(code);
  }
  return makeError(LibraryError::serviceErrorUnknown);
}

}  // namespace tessaro::derarevi::SOAPUtils

// The web service's dates, numbers and error codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/decimal.h"
#include "tessaro/core/error.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::derarevi::SOAPUtils {

inline constexpr std::string_view kSoapDatePattern = "yyyy-MM-dd-HH-mm-ss";

// Here the SDK form is "dd/MM/yyyy HH:mm:ss", unlike in `OfflineUtils`. Both forms are in UTC. A text that does not
// parse throws `kInvalidArgumentException`.
platform::WallTime dateFromSDKDateString(std::string_view text);
platform::WallTime dateFromSOAPDateString(std::string_view text);
std::string sdkStringFromDate(platform::WallTime date);
std::string soapStringFromDate(platform::WallTime date);
std::string soapStringFromSdkString(std::string_view text);
std::string sdkStringFromSoapString(std::string_view text);

/// Throws `kInvalidArgumentException` unless the two SDK texts span between a second and 31 days.
void checkDatesFromDate(OptionalTextView fromDate, OptionalTextView toDate);

/// With "." as the decimal point and no grouping, whatever the locale.
std::optional<Decimal> numberFromString(std::string_view text);
bool boolFromString(std::string_view text);

Error getSOAPError(std::string_view serviceCode);

}  // namespace tessaro::derarevi::SOAPUtils

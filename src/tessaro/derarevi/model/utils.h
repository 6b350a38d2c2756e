// Small conversions of amounts, times and text, and the names of error codes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/derarevi/model/currency.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::derarevi {

namespace Utils {

/// In the local time zone.
bool isToday(platform::WallTime time);

std::string getStringWithSpacesStripped(std::string_view text);
/// "&amp;" goes first, so "&amp;lt;" ends as "<".
std::string unescapeXml(std::string_view text);

std::uint32_t calculateCRC32(ByteView bytes);

/// "10.29" with exponent 2 is 1029. Halves round up; a text that is no number gives 0.
std::int64_t stringToMinorAmount(std::string_view text, std::uint64_t exponent);
/// The reverse, with exactly `exponent` decimals.
std::string minorAmountToString(std::int64_t amount, std::uint64_t exponent);

std::optional<Currency> findCurrency(OptionalTextView charCode, std::span<const Currency> currencies);

/// The whole text as an integer, which may have a sign and white space around it. One too large is the nearest limit.
std::optional<std::int64_t> scanInteger(std::string_view text);
/// "15m", "2h" and "1d"; with any other unit, or none, the number is seconds. -1 if there is no number.
std::int64_t timeSpanToSeconds(std::string_view text);

std::string_view P2PEErrorCodeToString(std::int32_t code);

}  // namespace Utils

/// How the gateway's payment provider can fail.
enum class ProviderError : std::int32_t {
  none = 0,
  configError = 1,
  hostConnectionError = 2,
  hostConnectionTimeout = 3,
  hostRequestRejected = 4,
  hostResponseTimeout = 5,
  hostResponseInvalid = 6,
};

namespace PPUtils {

/// The gateway's name for the error; empty if it has none.
std::string_view errorCodeToString(ProviderError code);
ProviderError stringToErrorCode(std::string_view name);
/// Whether a request that failed this way may be kept and sent later.
bool allowsOffline(ProviderError code);

}  // namespace PPUtils

}  // namespace tessaro::derarevi

/*
 * Converts amounts, time spans, XML entities and error codes between their text and number forms.
 * Amounts go through Decimal rather than floating point, so decimal fractions stay exact. Numbers
 * out of range end at a limit, and unknown names or codes get a fixed fallback instead of an
 * error. The error tables are indexed by code, which makes the order of their entries part of
 * their meaning.
 */
#include "tessaro/derarevi/model/utils.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "tessaro/core/decimal.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/derarevi/model/saturating.h"
#include "tessaro/platform/documents/compression.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi {
namespace {

constexpr std::int32_t kFirstP2PEError = 10001;
// The position plus kFirstP2PEError is the code, from 10001 to 10023. An entry inserted in the
// middle would shift the codes of those after it.
constexpr std::string_view kP2PEErrors[]{
    "P2PEFailedToReadRKIFiles",
    "P2PEFailedToGetHSMFiles",
    "P2PEStatus",
    "P2PEStatusRootCertificate",
    "P2PEStatusProductCertificate",
    "P2PEStatusTerminalCertificate",
    "P2PEStatusKeySigningKey",
    "P2PEStatusInternalError",
    "P2PEInitialise",
    "P2PEInitialiseSystemFileOrCertificateMissing",
    "P2PEInitialiseFailedToGenerateRSAKey",
    "P2PEInitialiseFailedToLoadRSAKey",
    "P2PEInitialiseFailedToCreateRSACertificate",
    "P2PEInitialiseFailedToPrepareOutputFiles",
    "P2PEInitialiseInternalError",
    "P2PEImport",
    "P2PEImportHSMFileMissing",
    "P2PEImportFailedToValidateHSMcrt",
    "P2PEImportFailedToLoadRSAKey",
    "P2PEImportFailedToValidateTransportKey",
    "P2PEImportFailedToInstallDUKPTKey",
    "P2PEImportFailedToInstallDUKPTInitialKSN",
    "P2PEImportInternalError",
};

// In the order of `ProviderError`.
constexpr std::string_view kProviderErrors[]{
    "",
    "config_error",
    "host_connection_error",
    "host_connection_timeout",
    "host_request_rejected",
    "host_response_timeout",
    "host_response_invalid",
};

/// An exponent comes from a server, and must not decide how much memory a text takes.
int boundedExponent(std::uint64_t exponent) {
  // The minimum is taken in 64 bits before the cast, as a large exponent would not fit an int.
  return static_cast<int>(std::min<std::uint64_t>(exponent, Decimal::kDigits));
}

std::int64_t secondsPerUnit(std::string_view unit) {
  if (unit == "m") return std::chrono::seconds(1min).count();
  if (unit == "h") return std::chrono::seconds(1h).count();
  if (unit == "d") return std::chrono::seconds(24h).count();
  // An unknown unit counts as seconds. Units are compared in lower case, so the caller converts
  // them first.
  return 1;
}

}  // namespace

namespace Utils {

bool isToday(platform::WallTime time) {
  const auto then = platform::toDateTime(time);
  const auto now = platform::toDateTime(platform::wallTime());
  // Compares calendar days, not elapsed time: at 00:01, a time two minutes earlier is no longer
  // today.
  return std::tie(then.year, then.month, then.day) == std::tie(now.year, now.month, now.day);
}

std::string getStringWithSpacesStripped(std::string_view text) { return replaceAll(text, " ", ""); }

std::string unescapeXml(std::string_view text) {
  constexpr std::pair<std::string_view, std::string_view> kEntities[]{
      {"&amp;", "&"}, {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}};
  std::string unescaped(text);
  for (const auto& [entity, character] : kEntities) unescaped = replaceAll(unescaped, entity, character);
  return unescaped;
}

std::uint32_t calculateCRC32(ByteView bytes) { return platform::crc32(bytes); }

std::int64_t stringToMinorAmount(std::string_view text, std::uint64_t exponent) {
  using Limits = std::numeric_limits<std::int64_t>;
  const auto major = Decimal::parseLeading(text).value_or(Decimal{});
  // Shifting comes before rounding, so that the minor unit is what gets rounded: "10.295" with
  // exponent 2 becomes 1029.5 and then 1030.
  const auto minor = major.shifted(boundedExponent(exponent)).rounded(0, Rounding::halfUp);
  // An amount too large for 64 bits becomes the limit on its own side of zero.
  return minor.toInteger().value_or(minor.isNegative() ? Limits::min() : Limits::max());
}

std::string minorAmountToString(std::int64_t amount, std::uint64_t exponent) {
  const int places = boundedExponent(exponent);
  // The same number serves as scale and as count of decimals, so 5 with exponent 2 gives "0.05".
  return Decimal::scaled(amount, -places).fixedText(places);
}

std::optional<Currency> findCurrency(OptionalTextView charCode, std::span<const Currency> currencies) {
  for (const auto& currency : currencies) {
    if (charCode == currency.charCode) return currency;
  }
  return std::nullopt;
}

std::optional<std::int64_t> scanInteger(std::string_view text) {
  text = trimmed(text);
  const bool hasSign = text.starts_with('+') || text.starts_with('-');
  // leadingInteger alone would accept "12a" as 12; this check demands digits up to the end.
  if (!isAllDigits(text.substr(hasSign ? 1 : 0))) return std::nullopt;
  return leadingInteger(text);
}

std::int64_t timeSpanToSeconds(std::string_view text) {
  if (text.empty()) return -1;
  // Removes one whole character, not one byte, so a unit outside ASCII is not cut in half. Text
  // that ends in a digit has no unit.
  const auto digits = isDigit(text.back()) ? text : utf8::substring(text, 0, utf8::length(text) - 1);
  const auto number = scanInteger(digits);
  // `digits` is the front part of the text, so its size marks where the unit starts. "15m" gives
  // 15 times 60, or 900; "2H" gives 7200. A space before the unit is trimmed by scanInteger.
  return number ? saturatingProduct(*number, secondsPerUnit(toLower(text.substr(digits.size())))) : -1;
}

std::string_view P2PEErrorCodeToString(std::int32_t code) {
  // The lower bound is tested first, so the subtraction cannot overflow for very negative codes.
  const bool isKnown = code >= kFirstP2PEError && code - kFirstP2PEError < std::ssize(kP2PEErrors);
  return isKnown ? kP2PEErrors[code - kFirstP2PEError] : "Unknown P2PE Error";
}

}  // namespace Utils

namespace PPUtils {

std::string_view errorCodeToString(ProviderError code) {
  // A negative code turns into a huge index, so the one comparison below covers both ends.
  const auto index = static_cast<std::size_t>(code);
  return index < std::size(kProviderErrors) ? kProviderErrors[index] : "";
}

ProviderError stringToErrorCode(std::string_view name) {
  const auto* found = std::ranges::find(kProviderErrors, name);
  // An unknown name gives the same result as the empty one, so callers cannot tell it from no
  // error.
  return found == std::end(kProviderErrors) ? ProviderError::none : static_cast<ProviderError>(found - kProviderErrors);
}

bool allowsOffline(ProviderError code) {
  // Relies on the numeric order of the enum: 2 to 5 pass, which includes hostRequestRejected,
  // while configError and hostResponseInvalid do not.
  return code >= ProviderError::hostConnectionError && code <= ProviderError::hostResponseTimeout;
}

}  // namespace PPUtils

}  // namespace tessaro::derarevi

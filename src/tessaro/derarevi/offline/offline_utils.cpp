/*
 * Decides whether an offline request may be stored, is due for another try or has become too old,
 * and also converts record dates and makes offline authorisation codes. The age checks share one
 * comparison that gives nothing for an unreadable date, and each caller chooses what that means.
 * The checks on age and storage read the properties on each call, so a changed limit also applies
 * to records that are already stored.
 */
#include "tessaro/derarevi/offline/offline_utils.h"

#include <algorithm>

#include "tessaro/core/checksum.h"
#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/saturating.h"
#include "tessaro/derarevi/model/transaction_utils.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/request/response.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi::OfflineUtils {
namespace {

constexpr std::int64_t kNoLimit = -1;
constexpr std::size_t kAuthCodeDigits = 4;
constexpr std::size_t kAmexAuthCodeLength = 2;

std::string_view lastCharacters(std::string_view text, std::size_t count) {
  // The smaller of the two lengths keeps the start from wrapping below zero, so a shorter text
  // comes back whole.
  return text.substr(text.size() - std::min(count, text.size()));
}

OptionalText reformatted(std::string_view sdkText, std::string_view pattern) {
  const auto date = parseRecordDate(sdkText);
  if (!date) return std::nullopt;
  return platform::formatDate(*date, pattern, platform::Zone::utc);
}

/// Nothing if the date does not parse.
std::optional<bool> isOlderThan(OptionalTextView date, std::int64_t seconds) {
  const auto then = parseRecordDate(orEmpty(date));
  if (!then) return std::nullopt;
  // An age equal to the limit is not yet over it, and a date in the future has a negative age. The
  // product saturates so that a huge period stays huge instead of overflowing into a small or
  // negative one.
  return platform::wallTime() - *then > std::chrono::milliseconds(saturatingProduct(seconds, std::milli::den));
}

}  // namespace

std::string sdkStringFromDate(platform::WallTime date) { return formatRecordDate(date); }

std::optional<platform::WallTime> dateFromSDKDateString(std::string_view text) { return parseRecordDate(text); }

std::optional<platform::WallTime> dateFromPublicDateString(std::string_view text) {
  return platform::parseDate(text, kPublicDatePattern, platform::Zone::utc);
}

OptionalText publicDateStringFromSdkString(std::string_view text) { return reformatted(text, kPublicDatePattern); }

OptionalText sdkDateStringFromPublicDateString(std::string_view text) {
  const auto date = dateFromPublicDateString(text);
  if (!date) return std::nullopt;
  return formatRecordDate(*date);
}

OptionalText authCodeDateStringFromSdkString(std::string_view text) { return reformatted(text, "mmss"); }

std::string generateAuthCodeWithDateTime(std::string_view dateTime, std::string_view amount, std::string_view pan) {
  // A record made at 10:15:30 gives 1530, and an amount of 1250 gives 1250, so the sum is 2780.
  // Its check digit is 5, the code is 27805, and an Amex card gets 05. A date that does not parse
  // leaves only the amount to count.
  const auto sum = leadingInteger(orEmpty(authCodeDateStringFromSdkString(dateTime))) +
                   leadingInteger(lastCharacters(amount, kAuthCodeDigits));
  // The sum can have five digits, as 5959 + 9999 = 15958, of which 5958 is kept. A small one is
  // filled up, so 8 becomes 0008.
  const std::string digits = padLeft(lastCharacters(std::to_string(sum), kAuthCodeDigits), kAuthCodeDigits, '0');
  const std::string code = digits + calculateLuhn(digits);
  const bool isAmex = pan.starts_with("34") || pan.starts_with("37");
  return isAmex ? std::string(lastCharacters(code, kAmexAuthCodeLength)) : code;
}

std::string calculateLuhn(std::string_view digits) {
  return {luhnCheckDigit(digits, NonDigit::countsAsZero).value_or('0')};
}

std::vector<int> toNumberArray(std::string_view digits) {
  std::vector<int> numbers;
  for (const char digit : digits) numbers.push_back(isDigit(digit) ? digit - '0' : 0);
  return numbers;
}

bool isAmount(std::string_view amount, std::int64_t lessThanFloorLimit) {
  // The limit itself is excluded: 1000 against a limit of 1000 gives false.
  return leadingInteger(amount) < lessThanFloorLimit;
}

bool isDateOverStoragePeriodLimit(const OfflineRecord& record) {
  const auto period = DeraReviMobilePropertiesImpl().offlineRequestRetryMaximumPeriod();
  return isOlderThan(record.dateAndTime, period).value_or(false);
}

bool isDateOverStoragePeriodLimit(const OfflineTransactionRecord& record) {
  if (record.authType != OfflineAuthType::deferredAuth) {
    // The cast selects the overload for the base type. Without it this function would call itself
    // without end.
    return isDateOverStoragePeriodLimit(static_cast<const OfflineRecord&>(record));
  }
  return isOlderThan(record.dateAndTime, DeraReviMobilePropertiesImpl().deferredAuthRequestPeriod()).value_or(false);
}

bool isDateOverRetryLimit(const OfflineRecord& record) {
  const auto period = DeraReviMobilePropertiesImpl().offlineRequestRetryMinimumPeriod();
  // A record that was never tried has no retry date, so it is due at once.
  return isOlderThan(record.lastRetryDateAndTime, period).value_or(true);
}

bool isDateOverRetryLimit(const OfflineTransactionRecord& record) {
  if (record.authType != OfflineAuthType::deferredAuth) {
    return isDateOverRetryLimit(static_cast<const OfflineRecord&>(record));
  }
  // Deferred authorisations wait by a period of their own, while the other types share the general
  // minimum.
  const auto period = DeraReviMobilePropertiesImpl().deferredAuthDeclineRetryPeriod();
  return isOlderThan(record.lastRetryDateAndTime, period).value_or(true);
}

// Checks the count first and then the total, and looks only at pending public records. A store
// that cannot be read gives its error, not a yes or no.
Result<bool> isStorageAvailableForAmount(std::string_view amount) {
  const DeraReviMobilePropertiesImpl properties;
  const SQLiteHelper store;
  const auto count = store.getPendingTransactionCountWithScope(CEMOfflineTransactionScopePublic);
  if (!count) return fail(count.error());
  const auto countLimit = properties.offlineStoredRequestsLimit();
  // The new record is not in the count yet, so a limit of 10 already refuses when 10 are pending.
  if (countLimit != kNoLimit && countLimit <= *count) return false;

  const auto total = store.getPendingTransactionTotalWithScope(CEMOfflineTransactionScopePublic);
  if (!total) return fail(total.error());
  const auto amountLimit = properties.offlineAmountLimit();
  // With a limit of 10000 and a total of 9000, an amount of 1000 still fits and 1001 does not.
  // Subtracting from the limit avoids adding two amounts that could overflow.
  return amountLimit == kNoLimit || saturatingDifference(amountLimit, *total) >= leadingInteger(amount);
}

bool transactionAlreadyVoided(std::span<const Error> errors) {
  return containsError(errors, LibraryError::alreadyVoided);
}

bool transactionAlreadyConfirmed(std::span<const Error> errors) {
  return containsError(errors, LibraryError::alreadyConfirmed);
}

}  // namespace tessaro::derarevi::OfflineUtils

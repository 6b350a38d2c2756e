// The rules for storing, retrying and giving up offline requests. Limits and periods come from the current properties.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/error.h"
#include "tessaro/derarevi/store/offline_record.h"

namespace tessaro::derarevi::OfflineUtils {

// The internal form is "yyyy-MM-dd-HH-mm-ss" and the public one "dd/MM/yyyy HH:mm:ss", both in UTC.
// A text that does not parse gives nothing.
std::string sdkStringFromDate(platform::WallTime date);
std::optional<platform::WallTime> dateFromSDKDateString(std::string_view text);
std::optional<platform::WallTime> dateFromPublicDateString(std::string_view text);
OptionalText publicDateStringFromSdkString(std::string_view text);
OptionalText sdkDateStringFromPublicDateString(std::string_view text);
/// Minutes and seconds, as four digits.
OptionalText authCodeDateStringFromSdkString(std::string_view text);

/// Four digits from the time and the amount, then their check digit. Amex cards get only the last two characters.
std::string generateAuthCodeWithDateTime(std::string_view dateTime, std::string_view amount, std::string_view pan);
/// The check digit to append. A character that is no digit counts as 0, here and in the next.
std::string calculateLuhn(std::string_view digits);
std::vector<int> toNumberArray(std::string_view digits);

bool isAmount(std::string_view amount, std::int64_t lessThanFloorLimit);

// A record whose date does not parse is not over its storage period, and is due for a retry.
bool isDateOverStoragePeriodLimit(const OfflineRecord& record);
bool isDateOverStoragePeriodLimit(const OfflineTransactionRecord& record);
bool isDateOverRetryLimit(const OfflineRecord& record);
bool isDateOverRetryLimit(const OfflineTransactionRecord& record);

/// Whether one more public record of that amount stays within the limits on count and total.
[[nodiscard]] Result<bool> isStorageAvailableForAmount(std::string_view amount);

// Both take the errors of a gateway request.
bool transactionAlreadyVoided(std::span<const Error> errors);
bool transactionAlreadyConfirmed(std::span<const Error> errors);

}  // namespace tessaro::derarevi::OfflineUtils

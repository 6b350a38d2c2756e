// Requests that are kept until the gateway has taken them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::derarevi {

inline constexpr std::string_view CEMOfflineRequestTypeSale = "sale";
inline constexpr std::string_view CEMOfflineRequestTypeSaleConf = "sale_conf";
inline constexpr std::string_view CEMOfflineRequestTypeSaleVoid = "sale_void";
inline constexpr std::string_view CEMOfflineRequestTypeRefund = "refund";
inline constexpr std::string_view CEMOfflineRequestTypeRefundConf = "refund_conf";
inline constexpr std::string_view CEMOfflineRequestTypeRefundVoid = "refund_void";
inline constexpr std::string_view CEMOfflineRequestTypeRecoveryVoid = "recovery_void";

/// The merchant's transactions, which the application sees and the storage limits count.
inline constexpr std::string_view CEMOfflineTransactionScopePublic = "public";
/// The library's own requests.
inline constexpr std::string_view CEMOfflineTransactionScopePrivate = "private";

enum class OfflineState : std::int32_t { pending = 0, failed = 1 };
inline constexpr std::string_view OfflineTransactionStatePending = "pending";
inline constexpr std::string_view OfflineTransactionStateFailed = "failed";

enum class OfflineAuthType : std::int64_t { empty = 0, offline = 1, voiceReferral = 2, deferredAuth = 3 };
inline constexpr std::string_view OfflineTransactionAuthTypeEmpty = "empty";
inline constexpr std::string_view OfflineTransactionAuthTypeOffline = "offline";
inline constexpr std::string_view OfflineTransactionAuthTypeVoiceReferral = "voicereferral";
inline constexpr std::string_view OfflineTransactionAuthTypeDeferredAuth = "deferredauth";

/// Records are dated "yyyy-MM-dd-HH-mm-ss" in UTC, so that their texts sort by time.
std::string formatRecordDate(platform::WallTime time);
std::optional<platform::WallTime> parseRecordDate(std::string_view text);

/// By itself, a P2PE device event.
struct OfflineRecord {
  // Both throw `kInternalInconsistencyException` for what is not a state.
  static std::string_view getStringFromState(OfflineState state);
  static OfflineState getStateFromString(std::string_view text);

  /// With a comma after each code, the last one too.
  std::string errorCodesString() const;
  void setErrorCodesFromString(OptionalTextView text);
  /// By the time of making.
  std::strong_ordering compare(const OfflineRecord& other) const;

  bool operator==(const OfflineRecord&) const = default;

  std::string requestXML;
  std::string dateAndTime;
  std::string serverURL;
  std::int64_t serverTimeout = 0;  ///< Seconds for a transaction, milliseconds for a device event.
  OfflineState state = OfflineState::pending;
  OptionalText lastRetryDateAndTime;
  std::vector<std::int64_t> errorCodes;  ///< Of the last attempt.
  std::int64_t guid = 0;                 ///< The row's number; 0 unless the record was read from the store.
};

struct OfflineTransactionRecord : OfflineRecord {
  // Both throw `kInternalInconsistencyException` for what is not an auth type.
  static std::string_view getStringFromAuthType(OfflineAuthType authType);
  static OfflineAuthType getAuthTypeFromString(std::string_view text);

  bool operator==(const OfflineTransactionRecord&) const = default;

  std::string amount;  ///< Minor units, as is the gratuity.
  OptionalText gratuity;
  OptionalText userReference;
  std::string type;  ///< One of the request types above.
  OfflineAuthType authType = OfflineAuthType::empty;
  std::string scope;
  std::string linkedDeraReviRef;  ///< The transaction that the request refers to, or empty.
};

}  // namespace tessaro::derarevi

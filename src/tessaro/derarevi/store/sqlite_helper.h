// The encrypted store: settings, PIN pad files, and the requests that are still to be sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/error.h"
#include "tessaro/derarevi/store/offline_record.h"
#include "tessaro/derarevi/store/schema.h"

namespace tessaro::derarevi {

class NamedValues;
class SharedDatabase;

inline constexpr std::string_view FileCategoryConfiguration = "configuration";
inline constexpr std::string_view FileCategoryContactlessConfiguration = "configuration_contactless";
inline constexpr std::string_view FileCategorySoftware = "software";

/// A file for a PIN pad. There is one for each identifier, whatever its category.
struct PinPadFile {
  std::string identifier;
  OptionalText version;
  Bytes data;
  OptionalText filename;
  std::string fileCategory;
  std::string pinPadType;
};

/// A cheap handle on the open store, for any thread. Every operation holds the one store lock throughout.
///
/// A failed read is `storeReadFailed` and a failed write `storeWriteFailed`. A handle that outlives `dispose` fails
/// that way for good: it never reaches a store that is opened later, whose rows may have the same numbers.
class SQLiteHelper {
 public:
  using TransactionRecords = std::vector<OfflineTransactionRecord>;
  using NumbersByType = std::map<std::string, std::int64_t, std::less<>>;
  using Versions = std::map<std::string, std::string, std::less<>>;
  /// Whether the terminal is in live mode; nothing while that is not known.
  using LiveModeSource = std::optional<bool> (*)();

  /// Opens the store, creating, migrating or upgrading it as needed. One that was open is closed first.
  [[nodiscard]] static Result<> initialiseWithPassword(std::string_view password);
  /// Waits for the operation that is under way, if any.
  static void dispose();

  /// Whether there is no store yet, so that any password will do.
  static bool isNewPasswordNeeded();
  /// False only for an empty or a wrong password. A file that is locked or unreadable gives `storeOpenFailed`.
  [[nodiscard]] static Result<bool> testPassword(std::string_view password);
  static std::filesystem::path getDatabasePath(std::string_view name);
  /// Failures are ignored.
  static void deleteDatabase(std::string_view name);

  /// The properties supply this. It is never called with the store lock held.
  static void setLiveModeSource(LiveModeSource source);

  /// Throws `CEMInitialisationException` if the store is not open.
  SQLiteHelper();

  [[nodiscard]] bool changePassword(std::string_view password) const;

  // Named values. The action runs under the store lock, so it must not call out. Writes are one transaction.

  [[nodiscard]] Result<> readValues(std::string_view table, const std::function<void(const NamedValues&)>& read) const;
  [[nodiscard]] Result<> writeValues(std::string_view table, const std::function<void(NamedValues&)>& write) const;

  // PIN pad files. Without a version, any version is found.

  [[nodiscard]] Result<std::optional<Bytes>> selectData(std::string_view identifier, OptionalTextView version,
                                                        std::string_view fileCategory,
                                                        std::string_view pinPadType) const;
  [[nodiscard]] Result<OptionalText> selectFilename(std::string_view identifier, OptionalTextView version,
                                                    std::string_view fileCategory, std::string_view pinPadType) const;
  /// Nothing in place of an empty table, here and in the next.
  [[nodiscard]] Result<std::optional<Versions>> selectIdentifierVersionsFileCategory(std::string_view fileCategory,
                                                                                     std::string_view pinPadType) const;
  [[nodiscard]] Result<std::optional<Versions>> selectFileNameVersionsFileCategory(std::string_view fileCategory,
                                                                                   std::string_view pinPadType) const;
  /// For any PIN pad type.
  [[nodiscard]] Result<bool> fileExists(std::string_view identifier, std::string_view fileCategory) const;
  [[nodiscard]] Result<> deleteFile(std::string_view identifier, std::string_view fileCategory) const;
  [[nodiscard]] Result<> insertFile(const PinPadFile& file) const;
  [[nodiscard]] Result<> updateFile(const PinPadFile& file) const;
  /// Deletes and inserts in one transaction, so that a failure keeps the old file.
  [[nodiscard]] Result<> replaceFile(const PinPadFile& file) const;

  // Transaction records. A record belongs to the mode, live or test, in which it was inserted, and the reads see
  // only those of the current mode. Lists come in the order of insertion.

  [[nodiscard]] Result<> insertTransactionRecord(const OfflineTransactionRecord& record) const;
  [[nodiscard]] Result<> deleteTransactionRecord(const OfflineTransactionRecord& record) const;
  [[nodiscard]] Result<> deleteTransactionRecordWithGuid(std::int64_t guid) const;
  /// Also writes the record's error codes.
  [[nodiscard]] Result<> markTransactionRecordAsFailed(const OfflineTransactionRecord& record) const;
  [[nodiscard]] Result<> updateTransactionRecordWithLastRetryDateAndErrors(
      const OfflineTransactionRecord& record) const;

  [[nodiscard]] Result<std::optional<OfflineTransactionRecord>> getTransactionRecord(std::int64_t guid) const;
  [[nodiscard]] Result<bool> isRequestWithGuidStored(std::int64_t guid) const;
  /// In any state and scope.
  [[nodiscard]] Result<TransactionRecords> getLinkedTransactionRecords(std::string_view deraReviReference,
                                                                       std::string_view requestType) const;
  [[nodiscard]] Result<OptionalText> getDateAndTimeOfOldestPendingStoredRequestWithScope(std::string_view scope) const;

  [[nodiscard]] Result<TransactionRecords> getTransactionRecords(OfflineState state, std::string_view scope) const;
  [[nodiscard]] Result<TransactionRecords> getPendingTransactionRecordsWithScope(std::string_view scope) const;
  [[nodiscard]] Result<TransactionRecords> getFailedTransactionRecordsWithScope(std::string_view scope) const;

  [[nodiscard]] Result<std::int64_t> getTransactionCount(OfflineState state, std::string_view scope) const;
  [[nodiscard]] Result<std::int64_t> getPendingTransactionCountWithScope(std::string_view scope) const;
  [[nodiscard]] Result<std::int64_t> getFailedTransactionCountWithScope(std::string_view scope) const;

  /// Adds up all request types, refunds included.
  [[nodiscard]] Result<std::int64_t> getTransactionTotal(OfflineState state, std::string_view scope) const;
  [[nodiscard]] Result<std::int64_t> getPendingTransactionTotalWithScope(std::string_view scope) const;
  [[nodiscard]] Result<std::int64_t> getFailedTransactionTotalWithScope(std::string_view scope) const;

  /// The six sale and refund types are always there, in the counts and in the totals.
  [[nodiscard]] Result<NumbersByType> getTransactionTypeCount(OfflineState state, std::string_view scope) const;
  [[nodiscard]] Result<NumbersByType> getPendingTransactionTypeCountWithScope(std::string_view scope) const;
  [[nodiscard]] Result<NumbersByType> getFailedTransactionTypeCountWithScope(std::string_view scope) const;

  [[nodiscard]] Result<NumbersByType> getTransactionTypeTotal(OfflineState state, std::string_view scope) const;
  [[nodiscard]] Result<NumbersByType> getPendingTransactionTypeTotalWithScope(std::string_view scope) const;
  [[nodiscard]] Result<NumbersByType> getFailedTransactionTypeTotalWithScope(std::string_view scope) const;

  // Device events, which have neither mode nor scope.

  [[nodiscard]] Result<> insertDeviceEventRecord(const OfflineRecord& record) const;
  [[nodiscard]] Result<> deleteDeviceEventRecord(const OfflineRecord& record) const;
  [[nodiscard]] Result<> updateDeviceEventRecordAsFailed(const OfflineRecord& record) const;
  [[nodiscard]] Result<> updateDeviceEventWithLastRetryDateAndErrors(const OfflineRecord& record) const;
  [[nodiscard]] Result<std::vector<OfflineRecord>> getDeviceEventRecords(OfflineState state) const;
  [[nodiscard]] Result<std::vector<OfflineRecord>> getPendingDeviceEventRecords() const;

 private:
  std::shared_ptr<SharedDatabase> database_;
};

}  // namespace tessaro::derarevi

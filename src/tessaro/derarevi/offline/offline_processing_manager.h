// The application's view of the transactions that the gateway does not have yet.
#pragma once

#include "tessaro/derarevi/store/sqlite_helper.h"

namespace tessaro::derarevi {

/// Any thread may use it. Making one throws while the library is not initialised. Totals are minor units, and dates
/// are "dd/MM/yyyy HH:mm:ss" in UTC.
class OfflineProcessingManager {
 public:
  [[nodiscard]] Result<std::int64_t> getTransactionCount(OfflineState state) const;
  [[nodiscard]] Result<std::int64_t> getTransactionTotal(OfflineState state) const;
  [[nodiscard]] Result<SQLiteHelper::NumbersByType> getTransactionTypeCount(OfflineState state) const;
  [[nodiscard]] Result<SQLiteHelper::NumbersByType> getTransactionTypeTotal(OfflineState state) const;
  [[nodiscard]] Result<OptionalText> getDateAndTimeOfOldestPendingTransaction() const;
  /// Without their request documents, which hold card data and the transaction key.
  [[nodiscard]] Result<SQLiteHelper::TransactionRecords> getFailedTransactions() const;

  // Both give false for a number that is not that of a failed transaction.

  /// Blocks. True if the gateway took it, and it is gone from the store. `busy` while the queue is sending.
  [[nodiscard]] Result<bool> resendFailedTransaction(std::int64_t guid) const;
  [[nodiscard]] Result<bool> deleteFailedTransaction(std::int64_t guid) const;

 private:
  Result<std::optional<OfflineTransactionRecord>> findFailed(std::int64_t guid) const;

  SQLiteHelper store_;
};

}  // namespace tessaro::derarevi

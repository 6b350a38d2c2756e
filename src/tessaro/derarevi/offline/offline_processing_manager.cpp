/*
 * Answers the application's questions about stored transactions and lets it resend or delete the
 * failed ones. The queries go to the store with the public scope fixed, so private records are
 * neither counted nor listed. Resending and deleting first look the number up through one shared
 * check. Resending also needs the process-wide turn that keeps two senders apart.
 */
#include "tessaro/derarevi/offline/offline_processing_manager.h"

#include "tessaro/derarevi/offline/offline_utils.h"
#include "tessaro/derarevi/offline/replay.h"

namespace tessaro::derarevi {

namespace {

constexpr std::string_view kScope = CEMOfflineTransactionScopePublic;

// A missing date is read as empty text, which does not parse, so it stays missing.
OptionalText publicDate(const OptionalText& stored) {
  return OfflineUtils::publicDateStringFromSdkString(orEmpty(stored));
}

}  // namespace

Result<std::int64_t> OfflineProcessingManager::getTransactionCount(OfflineState state) const {
  return store_.getTransactionCount(state, kScope);
}

Result<std::int64_t> OfflineProcessingManager::getTransactionTotal(OfflineState state) const {
  return store_.getTransactionTotal(state, kScope);
}

Result<SQLiteHelper::NumbersByType> OfflineProcessingManager::getTransactionTypeCount(OfflineState state) const {
  return store_.getTransactionTypeCount(state, kScope);
}

Result<SQLiteHelper::NumbersByType> OfflineProcessingManager::getTransactionTypeTotal(OfflineState state) const {
  return store_.getTransactionTypeTotal(state, kScope);
}

Result<OptionalText> OfflineProcessingManager::getDateAndTimeOfOldestPendingTransaction() const {
  return store_.getDateAndTimeOfOldestPendingStoredRequestWithScope(kScope).map(publicDate);
}

Result<SQLiteHelper::TransactionRecords> OfflineProcessingManager::getFailedTransactions() const {
  auto records = store_.getFailedTransactionRecordsWithScope(kScope);
  if (!records) return records;
  for (auto& record : *records) {
    // What the caller gets is stripped of its request and has its dates rewritten, so it must not
    // be sent or stored again.
    record.requestXML.clear();
    record.dateAndTime = publicDate(record.dateAndTime).value_or("");
    record.lastRetryDateAndTime = publicDate(record.lastRetryDateAndTime);
  }
  return records;
}

Result<bool> OfflineProcessingManager::resendFailedTransaction(std::int64_t guid) const {
  // Held until the send has ended. Without it another sender could pick up the same record
  // meanwhile, and the gateway would get it twice.
  const Replay::Turn turn;
  if (!turn) return failWith(LibraryError::busy);
  return findFailed(guid).and_then(
      [](const auto& record) { return record ? Replay().send(*record) : Result<bool>(false); });
}

Result<bool> OfflineProcessingManager::deleteFailedTransaction(std::int64_t guid) const {
  return findFailed(guid).and_then([this](const auto& record) -> Result<bool> {
    if (!record) return false;
    return store_.deleteTransactionRecord(*record).map([] { return true; });
  });
}

Result<std::optional<OfflineTransactionRecord>> OfflineProcessingManager::findFailed(std::int64_t guid) const {
  auto found = store_.getTransactionRecord(guid);
  // A pending or private record is treated as not found, so its number gives false rather than an
  // error.
  if (found && *found && ((*found)->state != OfflineState::failed || (*found)->scope != kScope)) found->reset();
  return found;
}

}  // namespace tessaro::derarevi

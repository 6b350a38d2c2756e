/*
 * Sends stored transactions and device events to the gateway and then deletes, updates or gives up
 * each record according to the outcome. A pass loads the pending records of both scopes, handles
 * them in row order and turns to the events last. An unanswered send sets a flag that stops
 * further sends, though expired records are still given up. Callers should hold a turn while they
 * send, because nothing in the sending itself keeps two threads from taking the same record.
 */
#include "tessaro/derarevi/offline/replay.h"

#include <algorithm>
#include <atomic>

#include "tessaro/derarevi/offline/offline_utils.h"
#include "tessaro/derarevi/properties/properties_impl.h"

namespace tessaro::derarevi {

namespace {

std::atomic<bool> turnIsTaken{false};

/// Records that the gateway has taken but that could not be deleted, as when the store was closed during the send.
/// Sending one again would book it twice.
Guarded<std::vector<OfflineTransactionRecord>>& undeleted() {
  // Allocated once and never destroyed, so a background thread still running at process exit does
  // not find it gone.
  static auto& records = *new Guarded<std::vector<OfflineTransactionRecord>>;
  return records;
}

bool wasDelivered(const OfflineTransactionRecord& record) {
  return undeleted().with([&](const auto& records) { return std::ranges::count(records, record) > 0; });
}

// The record's type selects the overload that checks its age, so deferred authorisations are
// judged by their own period.
template <typename Record>
std::optional<LibraryError> reasonToGiveUp(const Record& record) {
  if (record.requestXML.empty()) return LibraryError::requestInvalid;
  if (OfflineUtils::isDateOverStoragePeriodLimit(record)) return LibraryError::storagePeriodOver;
  return std::nullopt;
}

}  // namespace

// The exchange returns the former value in one atomic step, so of several threads that try
// together just one sees false and gets the turn.
Replay::Turn::Turn() : isMine_(!turnIsTaken.exchange(true)) {}

Replay::Turn::~Turn() {
  // An attempt that did not get the turn must not release it, or it would free the turn of the
  // thread that is still sending.
  if (isMine_) turnIsTaken = false;
}

Replay::Replay() : gateway_(std::make_shared<DeraReviMobilePropertiesImpl>()) {}

Result<> Replay::run(const std::function<bool()>& isCancelled) {
  SQLiteHelper::TransactionRecords records;
  for (const auto scope : {CEMOfflineTransactionScopePrivate, CEMOfflineTransactionScopePublic}) {
    const auto pending = store_.getPendingTransactionRecordsWithScope(scope);
    if (!pending) return fail(pending.error());
    records.insert(records.end(), pending->begin(), pending->end());
  }
  // By row rather than by date, which the user can set back.
  std::ranges::sort(records, {}, &OfflineRecord::guid);
  for (auto& record : records) {
    // Cancelling takes effect between records. A send under way is finished and its outcome
    // stored.
    if (isCancelled()) return {};
    if (auto processed = process(std::move(record)); !processed) return processed;
  }

  auto events = store_.getPendingDeviceEventRecords();
  if (!events) return fail(events.error());
  for (auto& event : *events) {
    if (isCancelled()) return {};
    if (auto processed = processEvent(std::move(event)); !processed) return processed;
  }
  return {};
}

Result<> Replay::process(OfflineTransactionRecord record) {
  // This comes before the age check. Otherwise a record that the gateway has already taken could
  // be marked as failed once it grew too old.
  if (wasDelivered(record)) return forget(record);
  if (const auto reason = reasonToGiveUp(record)) {
    // A private record is not among those the application can list, so it is dropped. A public one
    // is kept as failed, with the reason as its error code.
    if (record.scope != CEMOfflineTransactionScopePublic) return store_.deleteTransactionRecord(record);
    record.errorCodes = {codeOf(*reason)};
    return store_.markTransactionRecordAsFailed(record);
  }
  // Leaving a record for a later pass counts as success, so the loop goes on to the next one.
  if (gatewayWasSilent_ || !OfflineUtils::isDateOverRetryLimit(record)) return {};
  return send(std::move(record)).map([](bool /*delivered*/) {});
}

Result<bool> Replay::send(OfflineTransactionRecord record) {
  // A resend may also meet a record that was delivered but not deleted. It then skips the gateway
  // and only tries the deletion again.
  if (!wasDelivered(record)) {
    const RequestResponse response = gateway_.performStoredTransactionRequest(record);
    if (!response.isConfirmed() && !response.isVoided()) {
      noteAttempt(record, response);
      return store_.updateTransactionRecordWithLastRetryDateAndErrors(record).map([] { return false; });
    }
  }
  return forget(record).map([] { return true; });
}

Result<> Replay::forget(const OfflineTransactionRecord& record) {
  auto deleted = store_.deleteTransactionRecord(record);
  undeleted().with([&](auto& records) {
    // Erased before it may be added again, so repeated failures to delete leave a single entry.
    std::erase(records, record);
    if (!deleted) records.push_back(record);
  });
  return deleted;
}

Result<> Replay::processEvent(OfflineRecord event) {
  if (reasonToGiveUp(event)) return store_.deleteDeviceEventRecord(event);
  if (gatewayWasSilent_ || !OfflineUtils::isDateOverRetryLimit(event)) return {};
  const auto response = gateway_.performRequestWithRequestXml(event.requestXML, event.serverURL,
                                                              std::chrono::milliseconds(event.serverTimeout));
  if (response.isApproved()) return store_.deleteDeviceEventRecord(event);
  noteAttempt(event, response);
  return store_.updateDeviceEventWithLastRetryDateAndErrors(event);
}

void Replay::noteAttempt(OfflineRecord& record, const RequestResponse& response) {
  // The date is written even when no answer came, so this record waits out its retry period while
  // those not yet tried stay due.
  gatewayWasSilent_ = response.isUnanswered();
  record.lastRetryDateAndTime = formatRecordDate(platform::wallTime());
  record.errorCodes.clear();
  for (const Error& error : response.errors) record.errorCodes.push_back(error.code);
}

}  // namespace tessaro::derarevi

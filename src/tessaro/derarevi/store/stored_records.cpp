// The store's operations on transaction records and device events.
#include <fmt/format.h>

#include <atomic>

#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/saturating.h"
#include "tessaro/derarevi/store/shared_database.h"
#include "tessaro/derarevi/store/sqlite_helper.h"

namespace tessaro::derarevi {
namespace {

// Used when a row has no timeout text. The units differ by table: 45 seconds for transactions and
// 45000 milliseconds for events are the same span, so the two must not be swapped.
constexpr std::int64_t kDefaultTransactionTimeoutInSeconds = 45;
constexpr std::int64_t kDefaultEventTimeoutInMilliseconds = 45000;

// Atomic because one thread may set the source while others read it. `constinit` has it ready
// before any dynamic initialiser runs.
constinit std::atomic<SQLiteHelper::LiveModeSource> liveModeSource{nullptr};

// Gives the text stored in `live_mode`: "YES" for live, "NO" for test, and nothing when no source
// is set or the source does not know. Callers treat nothing as a failure.
OptionalTextView currentMode() {
  // Loaded once, so that the null check and the call use the same pointer even if another thread
  // replaces it in between.
  const auto source = liveModeSource.load();
  const auto live = source ? source() : std::nullopt;
  if (!live) return std::nullopt;
  return *live ? "YES" : "NO";
}

// Rows to records. Both tables are read with the same first columns.

constexpr std::string_view kCommonColumns =
    "guid,date_and_time,last_retry_date_and_time,server_url,server_timeout,request_xml,error_codes,state";
// Appended after the common columns. A change to the order of either list has to be made in
// `Column` as well.
constexpr std::string_view kTransactionColumns = "amount,gratuity,reference,type,auth_type,scope,linked_dera_revi_ref";

// Positions in the select list, not in the table. The common columns take 0 to 7 and the
// transaction columns 8 to 14, so from `amountColumn` on they are valid only for queries that
// select both lists.
enum Column {
  guidColumn,
  dateColumn,
  lastRetryColumn,
  urlColumn,
  timeoutColumn,
  requestColumn,
  errorCodesColumn,
  stateColumn,
  amountColumn,
  gratuityColumn,
  referenceColumn,
  typeColumn,
  authTypeColumn,
  scopeColumn,
  linkedReferenceColumn,
};

/// A damaged row fails the read. It must not throw on the offline queue's thread.
template <typename Decode>
auto decodeColumn(const Statement& row, Column column, Decode decode) {
  try {
    return decode(row.text(column).value_or(""));
  } catch (const Exception&) {
    // `SharedDatabase::run` turns this exception into a failed result, which is why the decoding
    // error is replaced instead of passed on.
    throw StorageException(LibraryError::storeReadFailed, 0);
  }
}

// Touches only the common columns, so it serves both tables. The caller supplies the default
// timeout because the unit depends on the table. Missing required texts become empty, while a
// missing last retry date stays absent, which marks a record with no retry noted.
OfflineRecord readRecord(const Statement& row, std::int64_t defaultTimeout) {
  const auto timeout = row.text(timeoutColumn);
  OfflineRecord record{.requestXML = row.text(requestColumn).value_or(""),
                       .dateAndTime = row.text(dateColumn).value_or(""),
                       .serverURL = row.text(urlColumn).value_or(""),
                       .serverTimeout = hasText(timeout) ? leadingInteger(*timeout) : defaultTimeout,
                       .state = decodeColumn(row, stateColumn, OfflineRecord::getStateFromString),
                       .lastRetryDateAndTime = row.text(lastRetryColumn),
                       .guid = row.integer(guidColumn)};
  record.setErrorCodesFromString(row.text(errorCodesColumn));
  return record;
}

// Builds on the common part and adds the transaction columns. Gratuity and reference keep the
// difference between absent and empty; amount, type, scope and linked reference turn NULL into
// empty text.
OfflineTransactionRecord readTransactionRecord(const Statement& row) {
  OfflineTransactionRecord record{readRecord(row, kDefaultTransactionTimeoutInSeconds)};
  record.amount = row.text(amountColumn).value_or("");
  record.gratuity = row.text(gratuityColumn);
  record.userReference = row.text(referenceColumn);
  record.type = row.text(typeColumn).value_or("");
  record.authType = decodeColumn(row, authTypeColumn, OfflineTransactionRecord::getAuthTypeFromString);
  record.scope = row.text(scopeColumn).value_or("");
  record.linkedDeraReviRef = row.text(linkedReferenceColumn).value_or("");
  return record;
}

SQLiteHelper::TransactionRecords readTransactionRecords(Statement& rows) {
  SQLiteHelper::TransactionRecords records;
  while (rows.step()) records.push_back(readTransactionRecord(rows));
  return records;
}

// Expects the type in column 0 and its number in column 1, with one row for each type, since a
// later row overwrites an earlier one. The map starts with zeros: if the query gives only a sale
// row with 3, sale is 3 and the other five stay 0. A type outside the six gets an entry of its
// own.
SQLiteHelper::NumbersByType readNumbersByType(Statement& rows) {
  SQLiteHelper::NumbersByType numbers;
  for (const auto type :
       {CEMOfflineRequestTypeSale, CEMOfflineRequestTypeSaleConf, CEMOfflineRequestTypeSaleVoid,
        CEMOfflineRequestTypeRefund, CEMOfflineRequestTypeRefundConf, CEMOfflineRequestTypeRefundVoid}) {
    numbers.emplace(type, 0);
  }
  while (rows.step()) numbers[rows.text(0).value_or("")] = rows.integer(1);
  return numbers;
}

// Queries.

std::string allTransactionColumns() { return fmt::format("{},{}", kCommonColumns, kTransactionColumns); }

/// Hands `read` the current mode's rows that meet the condition.
template <typename Read>
auto selectInMode(SharedDatabase& database, std::string_view columns, std::string_view condition, SqlValues values,
                  Read read) -> Result<std::invoke_result_t<Read, Statement&>> {
  // Asked before `run` takes the lock. The source is outside code that may itself read the store,
  // and locking the same `std::mutex` again on one thread would hang.
  const auto mode = currentMode();
  // An unknown mode is a failure and not an empty result, so that callers do not conclude that
  // nothing is stored.
  if (!mode) return failWith(LibraryError::storeReadFailed);
  // The mode is written into the text, so the first `?` in the condition takes the first of
  // `values`. The condition ends the statement and may therefore carry ORDER BY or GROUP BY. An OR
  // at its top level needs brackets: AND binds tighter, and rows of the other mode would get
  // through.
  const auto sql = fmt::format("SELECT {} FROM offline_records WHERE live_mode={} AND {};", columns,
                               sqlEscapeString(mode), condition);
  return database.run([&](Connection& connection) {
    auto rows = connection.query(sql, values);
    // Runs under the lock and while the statement is alive, so `read` has to copy out what it
    // needs and must not call back into the store.
    return read(rows);
  });
}

template <typename Read>
auto selectInState(SharedDatabase& database, std::string_view columns, OfflineState state, std::string_view scope,
                   std::string_view clause, Read read) {
  // The clause follows the scope test, as in "state=? AND scope=? ORDER BY guid". It can hold no
  // parameters of its own, because only the state and the scope are bound.
  return selectInMode(database, columns, fmt::format("state=? AND scope=? {}", clause),
                      {OfflineRecord::getStringFromState(state), scope}, read);
}

// Changes, which find their row by its number whatever the mode.

Result<> deleteRow(SharedDatabase& database, std::string_view table, std::int64_t guid) {
  // SQLite cannot bind a table name, so it is formatted in; callers pass the schema's constants.
  // The number is bound.
  return database.execute(fmt::format("DELETE FROM {} WHERE guid=?;", table), {guid});
}

// Writes the failed state whatever `record.state` says, and leaves the caller's record as it was.
// The error codes replace the stored ones, so the record must carry the full set.
Result<> markAsFailed(SharedDatabase& database, std::string_view table, const OfflineRecord& record) {
  return database.execute(fmt::format("UPDATE {} SET state=?,error_codes=? WHERE guid=?;", table),
                          {OfflineTransactionStateFailed, record.errorCodesString(), record.guid});
}

// The state is not touched, so a pending record stays pending and is found by the next pending
// read.
Result<> writeLastRetry(SharedDatabase& database, std::string_view table, const OfflineRecord& record) {
  return database.execute(fmt::format("UPDATE {} SET last_retry_date_and_time=?,error_codes=? WHERE guid=?;", table),
                          {record.lastRetryDateAndTime, record.errorCodesString(), record.guid});
}

}  // namespace

// Applies from the next lookup of the mode. Rows already stored keep the mode they were inserted
// with.
void SQLiteHelper::setLiveModeSource(LiveModeSource source) { liveModeSource = source; }

Result<> SQLiteHelper::insertTransactionRecord(const OfflineTransactionRecord& record) const {
  const auto mode = currentMode();
  // Nothing is written without a mode, because the reads look for "YES" or "NO" and would not find
  // such a record again.
  if (!mode) return failWith(LibraryError::storeWriteFailed);
  // The values follow the column list one for one. The timeout is stored as text, the form in
  // which `readRecord` expects it. The record's guid and last retry date are not written, and no
  // number is handed back, so a caller learns the guid by reading the record.
  return database_->execute(
      "INSERT INTO offline_records (date_and_time,server_url,server_timeout,request_xml,state,type,auth_type,"
      "error_codes,amount,gratuity,reference,live_mode,scope,linked_dera_revi_ref) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?);",
      {record.dateAndTime, record.serverURL, std::to_string(record.serverTimeout), record.requestXML,
       OfflineRecord::getStringFromState(record.state), record.type,
       OfflineTransactionRecord::getStringFromAuthType(record.authType), record.errorCodesString(), record.amount,
       record.gratuity, record.userReference, mode, record.scope, record.linkedDeraReviRef});
}

Result<> SQLiteHelper::deleteTransactionRecord(const OfflineTransactionRecord& record) const {
  return deleteTransactionRecordWithGuid(record.guid);
}

// Needs no mode, so a record can be removed while the mode is unknown or after it has changed.
Result<> SQLiteHelper::deleteTransactionRecordWithGuid(std::int64_t guid) const {
  return deleteRow(*database_, OfflineTransactionRecordsTable, guid);
}

Result<> SQLiteHelper::markTransactionRecordAsFailed(const OfflineTransactionRecord& record) const {
  return markAsFailed(*database_, OfflineTransactionRecordsTable, record);
}

Result<> SQLiteHelper::updateTransactionRecordWithLastRetryDateAndErrors(const OfflineTransactionRecord& record) const {
  return writeLastRetry(*database_, OfflineTransactionRecordsTable, record);
}

Result<std::optional<OfflineTransactionRecord>> SQLiteHelper::getTransactionRecord(std::int64_t guid) const {
  // A record of the other mode gives nothing, just as a guid that does not exist.
  return selectInMode(*database_, allTransactionColumns(), "guid=?", {guid}, [](Statement& row) {
    return row.step() ? std::optional(readTransactionRecord(row)) : std::nullopt;
  });
}

Result<bool> SQLiteHelper::isRequestWithGuidStored(std::int64_t guid) const {
  // False covers a record stored in the other mode too, although the deletes and updates would
  // still reach it by its guid.
  return selectInMode(*database_, "guid", "guid=?", {guid}, [](Statement& row) { return row.step(); });
}

Result<SQLiteHelper::TransactionRecords> SQLiteHelper::getLinkedTransactionRecords(std::string_view deraReviReference,
                                                                                   std::string_view requestType) const {
  return selectInMode(*database_, allTransactionColumns(), "linked_dera_revi_ref=? AND type=? ORDER BY guid",
                      {deraReviReference, requestType}, readTransactionRecords);
}

Result<OptionalText> SQLiteHelper::getDateAndTimeOfOldestPendingStoredRequestWithScope(std::string_view scope) const {
  // An aggregate without GROUP BY gives one row even when nothing matches; its value is then NULL
  // and the result is nothing. Dates are compared as text, so the smallest is the oldest only
  // among dates in one format that sorts by time.
  return selectInState(*database_, "min(date_and_time COLLATE NOCASE)", OfflineState::pending, scope, "",
                       [](Statement& row) { return row.step() ? row.text(0) : std::nullopt; });
}

Result<SQLiteHelper::TransactionRecords> SQLiteHelper::getTransactionRecords(OfflineState state,
                                                                             std::string_view scope) const {
  return selectInState(*database_, allTransactionColumns(), state, scope, "ORDER BY guid", readTransactionRecords);
}

Result<std::int64_t> SQLiteHelper::getTransactionCount(OfflineState state, std::string_view scope) const {
  return selectInState(*database_, "COUNT(*)", state, scope, "",
                       [](Statement& row) { return row.step() ? row.integer(0) : 0; });
}

Result<std::int64_t> SQLiteHelper::getTransactionTotal(OfflineState state, std::string_view scope) const {
  // Amounts are read as text and added here, one row at a time: "1050" and "250" give 1300. A
  // missing amount is read as empty text. The saturating sum stops at the limit of the integer
  // type where a plain one would overflow.
  return selectInState(*database_, "amount", state, scope, "", [](Statement& rows) {
    std::int64_t total = 0;
    while (rows.step()) total = saturatingSum(total, leadingInteger(orEmpty(rows.text(0))));
    return total;
  });
}

Result<SQLiteHelper::NumbersByType> SQLiteHelper::getTransactionTypeCount(OfflineState state,
                                                                          std::string_view scope) const {
  // Grouping gives the one row for each type that `readNumbersByType` relies on.
  return selectInState(*database_, "type,COUNT(*)", state, scope, "GROUP BY type", readNumbersByType);
}

Result<SQLiteHelper::NumbersByType> SQLiteHelper::getTransactionTypeTotal(OfflineState state,
                                                                          std::string_view scope) const {
  // SQLite adds the amounts within each type here, unlike `getTransactionTotal`, which adds them
  // in code.
  return selectInState(*database_, "type,sum(amount)", state, scope, "GROUP BY type", readNumbersByType);
}

// Fixes only the state; the mode is still looked up, so an unknown mode fails here too.
Result<SQLiteHelper::TransactionRecords> SQLiteHelper::getPendingTransactionRecordsWithScope(
    std::string_view scope) const {
  return getTransactionRecords(OfflineState::pending, scope);
}

Result<SQLiteHelper::TransactionRecords> SQLiteHelper::getFailedTransactionRecordsWithScope(
    std::string_view scope) const {
  return getTransactionRecords(OfflineState::failed, scope);
}

Result<std::int64_t> SQLiteHelper::getPendingTransactionCountWithScope(std::string_view scope) const {
  return getTransactionCount(OfflineState::pending, scope);
}

Result<std::int64_t> SQLiteHelper::getFailedTransactionCountWithScope(std::string_view scope) const {
  return getTransactionCount(OfflineState::failed, scope);
}

Result<std::int64_t> SQLiteHelper::getPendingTransactionTotalWithScope(std::string_view scope) const {
  return getTransactionTotal(OfflineState::pending, scope);
}

Result<std::int64_t> SQLiteHelper::getFailedTransactionTotalWithScope(std::string_view scope) const {
  return getTransactionTotal(OfflineState::failed, scope);
}

Result<SQLiteHelper::NumbersByType> SQLiteHelper::getPendingTransactionTypeCountWithScope(
    std::string_view scope) const {
  return getTransactionTypeCount(OfflineState::pending, scope);
}

Result<SQLiteHelper::NumbersByType> SQLiteHelper::getFailedTransactionTypeCountWithScope(std::string_view scope) const {
  return getTransactionTypeCount(OfflineState::failed, scope);
}

Result<SQLiteHelper::NumbersByType> SQLiteHelper::getPendingTransactionTypeTotalWithScope(
    std::string_view scope) const {
  return getTransactionTypeTotal(OfflineState::pending, scope);
}

Result<SQLiteHelper::NumbersByType> SQLiteHelper::getFailedTransactionTypeTotalWithScope(std::string_view scope) const {
  return getTransactionTypeTotal(OfflineState::failed, scope);
}

// Stores no mode, so an event can be queued while the mode is unknown, when a transaction record
// would be refused. As there, guid and last retry date are not written.
Result<> SQLiteHelper::insertDeviceEventRecord(const OfflineRecord& record) const {
  return database_->execute(
      "INSERT INTO device_event_records (date_and_time,server_url,server_timeout,request_xml,state,error_codes) "
      "VALUES (?,?,?,?,?,?);",
      {record.dateAndTime, record.serverURL, std::to_string(record.serverTimeout), record.requestXML,
       OfflineRecord::getStringFromState(record.state), record.errorCodesString()});
}

Result<> SQLiteHelper::deleteDeviceEventRecord(const OfflineRecord& record) const {
  return deleteRow(*database_, DeviceEventRecordsTable, record.guid);
}

// The same statement serves both tables because they share the names `state`, `error_codes` and
// `guid`.
Result<> SQLiteHelper::updateDeviceEventRecordAsFailed(const OfflineRecord& record) const {
  return markAsFailed(*database_, DeviceEventRecordsTable, record);
}

Result<> SQLiteHelper::updateDeviceEventWithLastRetryDateAndErrors(const OfflineRecord& record) const {
  return writeLastRetry(*database_, DeviceEventRecordsTable, record);
}

// Goes straight to `run`, as there is no mode to filter by. Only the common columns are selected,
// so the rows must be read with `readRecord` and not with `readTransactionRecord`.
Result<std::vector<OfflineRecord>> SQLiteHelper::getDeviceEventRecords(OfflineState state) const {
  return database_->run([&](Connection& connection) {
    auto rows = connection.query(
        fmt::format("SELECT {} FROM device_event_records WHERE state=? ORDER BY guid;", kCommonColumns),
        {OfflineRecord::getStringFromState(state)});
    // One row that cannot be decoded fails the whole read, and the records gathered before it are
    // dropped.
    std::vector<OfflineRecord> records;
    while (rows.step()) records.push_back(readRecord(rows, kDefaultEventTimeoutInMilliseconds));
    return records;
  });
}

Result<std::vector<OfflineRecord>> SQLiteHelper::getPendingDeviceEventRecords() const {
  return getDeviceEventRecords(OfflineState::pending);
}

}  // namespace tessaro::derarevi

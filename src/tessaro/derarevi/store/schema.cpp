/*
 * Builds the tables of a new database file and brings older files to the current layout.
 * `onCreate` and `onUpgrade` each put together a list of steps, which `runSteps` carries out in
 * order on one connection. The caller must have opened a transaction, must commit only on success,
 * and writes the new version number itself. Steps report failure through their result, but some
 * let a `StorageException` escape, so the caller has to catch that as well.
 */
#include "tessaro/derarevi/store/schema.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "tessaro/core/text.h"
#include "tessaro/derarevi/store/connection.h"
#include "tessaro/derarevi/store/database_files.h"
#include "tessaro/derarevi/store/named_values.h"
#include "tessaro/derarevi/store/offline_record.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::derarevi::schema {
namespace {

using Step = Result<> (*)(Connection&);

/// Runs the action, and reports any storage failure as `code`.
template <typename Action>
Result<> attempt(Connection& database, LibraryError code, Action action) {
  if (catchStorageFailure(action)) return {};
  // The message is read before any other statement runs on the connection, since it describes only
  // the latest failure.
  platform::console::write(database.errorMessage());
  return failWith(code);
}

// Tables.

constexpr std::string_view kNameValueColumns = "name TEXT PRIMARY KEY, value TEXT";

// A table that already exists keeps its columns, even if they differ from those given here. The
// column text goes into the SQL unescaped, so it must be a constant of the program.
Result<> createTable(Connection& database, std::string_view table, std::string_view columns) {
  return attempt(database, LibraryError::storeCreationFailed,
                 [&] { database.execute(fmt::format("CREATE TABLE IF NOT EXISTS {} ({});", table, columns)); });
}

Result<> createSettingsTables(Connection& database) {
  // The chain ends at the first table that fails.
  return createTable(database, PropertiesTable, kNameValueColumns)
      .and_then([&] { return createTable(database, TransactionDataTable, kNameValueColumns); })
      .and_then([&] {
        return createTable(database, FilesTable,
                           "identifier TEXT PRIMARY KEY, version TEXT, data BLOB, filename TEXT, fileCategory TEXT, "
                           "pinpadType TEXT");
      });
}

// Dropping first discards the old rows, which IF NOT EXISTS alone would keep. In an upgrade this
// has to come before `updateRkiProperty`, whose flags would otherwise be lost with the table.
Result<> createTMSPropertiesTableInDatabase(Connection& database) {
  return attempt(database, LibraryError::storeCreationFailed,
                 [&] { database.execute("DROP TABLE IF EXISTS tms_properties;"); })
      .and_then([&] { return createTable(database, TMSPropertiesTable, kNameValueColumns); });
}

// This is the full current layout. A file of version 2 gets all columns at once, and the later
// column steps then find theirs present and do nothing. Row numbers start at 1 and AUTOINCREMENT
// does not reuse them after a delete.
Result<> createOfflineTransactionRecordsTableInDatabase(Connection& database) {
  return createTable(database, OfflineTransactionRecordsTable,
                     "guid INTEGER PRIMARY KEY AUTOINCREMENT, date_and_time TEXT, last_retry_date_and_time TEXT, "
                     "server_url TEXT, server_timeout TEXT, request_xml TEXT, state TEXT, type TEXT, auth_type TEXT, "
                     "error_codes TEXT, amount TEXT, gratuity TEXT, reference TEXT, live_mode TEXT, scope TEXT, "
                     "linked_dera_revi_ref TEXT");
}

Result<> createDeviceEventRecordsTableInDatabase(Connection& database) {
  return createTable(database, DeviceEventRecordsTable,
                     "guid INTEGER PRIMARY KEY AUTOINCREMENT, date_and_time TEXT, last_retry_date_and_time TEXT, "
                     "server_url TEXT, server_timeout TEXT, request_xml TEXT, error_codes TEXT, state TEXT");
}

// Columns of the offline records.

bool hasRecordColumn(const Connection& database, std::string_view column) {
  // In the rows of `table_info`, column 0 is the position and column 1 the name. SQLite ignores
  // case in column names, hence the comparison below.
  constexpr int kName = 1;
  for (auto columns = database.query("PRAGMA table_info(offline_records)"); columns.step();) {
    if (equalsIgnoringCase(orEmpty(columns.text(kName)), column)) return true;
  }
  return false;
}

/// A column that exists is left alone: filling it again would overwrite real values.
Result<> addRecordColumn(Connection& database, std::string_view column, std::string_view after, OptionalTextView fill) {
  return attempt(database, LibraryError::storeUpgradeFailed, [&] {
    if (hasRecordColumn(database, column)) return;
    // SQLite places nothing: it takes "TEXT AFTER ..." for the type, which upgraded files have always had.
    database.execute(fmt::format("ALTER TABLE offline_records ADD {} TEXT AFTER {};", column, after));
    // ALTER TABLE leaves NULL in the existing rows. The update needs no WHERE because the column
    // was made just now and holds no real values yet.
    if (fill) database.execute(fmt::format("UPDATE offline_records SET {}=?;", column), {fill});
  });
}

Result<> updateOfflineTransactionRecordsWithGratuityField(Connection& database) {
  return addRecordColumn(database, "gratuity", "amount", "0");
}

Result<> updateOfflineTransactionRecordsWithAuthTypeField(Connection& database) {
  return addRecordColumn(database, "auth_type", "type", OfflineTransactionAuthTypeEmpty);
}

Result<> updateOfflineTransactionRecordsWithScope(Connection& database) {
  // Older records count as the merchant's own. The reference added next gets no fill, so it stays
  // NULL in them.
  return addRecordColumn(database, "scope", "live_mode", CEMOfflineTransactionScopePublic).and_then([&] {
    return addRecordColumn(database, "linked_dera_revi_ref", "scope", std::nullopt);
  });
}

Result<> updateOfflineTransactionNullScopes(Connection& database) {
  return attempt(database, LibraryError::storeUpgradeFailed, [&] {
    // In SQL, `scope=?` is not true for NULL, so such records would be missed by queries for a
    // scope, among them the one in `unfailPrematurelyFailedRecords`.
    database.execute("UPDATE offline_records SET scope=? WHERE scope IS NULL;", {CEMOfflineTransactionScopePublic});
  });
}

// Properties.

struct OldFlag {
  std::string_view name;
  // Used when the flag has no row. For the first flag of a group it has no effect, because
  // `foldFlags` does nothing without that one.
  bool fallback = false;
};

/// Replaces four flags by one number, in which the first is bit 0.
Result<> foldFlags(Connection& database, const std::array<OldFlag, 4>& flags, std::string_view key,
                   std::string_view tmsName) {
  NamedValues properties(database, PropertiesTable);
  // The first flag tells whether the group is still in its old form. Without it nothing is
  // written, so a number that is already there survives a second run.
  if (!properties.selectString(flags.front().name)) return {};
  std::int64_t bits = 0;
  for (std::size_t bit = 0; bit < flags.size(); ++bit) {
    // If "emvEnabled" and "contactlessEmvEnabled" are stored as "1" and the other two input flags
    // have no row, the fallback adds "magstripeEnabled" and the result is 1 + 2 + 4 = 7.
    if (properties.selectBoolean(flags[bit].name, flags[bit].fallback)) bits |= 1 << bit;
  }
  const auto written = catchStorageFailure([&] {
    properties.insertInteger(key, bits);
    for (const auto& flag : flags) properties.erase(flag.name);
  });
  if (written) return {};
  platform::console::write(fmt::format("Failed to migrate to TMS property {}", tmsName));
  return failWith(LibraryError::storeUpgradeFailed);
}

Result<> updateInputCapabilitiesToObject(Connection& database) {
  // The order is part of the stored format, since a flag's position is its bit: the first counts 1
  // and the fourth 8.
  constexpr std::array<OldFlag, 4> kSignatureFlags{{{"iccRefundSignatureRequired"},
                                                    {"swipeRefundSignatureRequired"},
                                                    {"contactlessIccSignatureCheckRequired"},
                                                    {"contactlessMagstripeSignatureCheckRequired"}}};
  constexpr std::array<OldFlag, 4> kInputFlags{
      {{"emvEnabled", true}, {"magstripeEnabled", true}, {"contactlessEmvEnabled"}, {"contactlessMagstripeEnabled"}}};
  return foldFlags(database, kSignatureFlags, "refundSignatureCheckRequired", "RefundSignatureCheckRequired")
      .and_then([&] { return foldFlags(database, kInputFlags, "cardDataInputCapability", "CardDataInputCapability"); });
}

Result<> updateRkiProperty(Connection& database) {
  // Nothing is caught in this step: a failing statement throws past `runSteps` and ends the whole
  // upgrade.
  NamedValues(database, PropertiesTable).erase("rkiKeyAvailable");
  NamedValues updateState(database, TMSPropertiesTable);
  updateState.insertBoolean("requireFullConfigUpdate", true);
  updateState.insertBoolean("configUpdateRequired", true);
  return {};
}

Result<> updatePinPadConnectionTimeout(Connection& database) {
  constexpr std::string_view kKey = "pinPadConnectionTimeOut";
  constexpr std::int64_t kDefaultSeconds = 300;
  NamedValues properties(database, PropertiesTable);
  // Only a stored -1 is replaced. A missing row reads as 300 here and stays missing, and other
  // values are kept.
  if (properties.selectInteger(kKey, kDefaultSeconds) == -1) properties.insertInteger(kKey, kDefaultSeconds);
  return {};
}

// Records that older versions left in the wrong state.

Result<> removeRecordsForTransactionsAlreadyConfirmed(Connection& database) {
  const auto removed = catchStorageFailure([&] {
    // Only confirmations are deleted, not the sales or refunds themselves. Where `error_codes` is
    // NULL, `instr` gives NULL and the row stays.
    database.execute("DELETE FROM offline_records WHERE type IN (?,?) AND instr(error_codes,?)>0;",
                     {CEMOfflineRequestTypeSaleConf, CEMOfflineRequestTypeRefundConf,
                      std::to_string(codeOf(LibraryError::alreadyConfirmed))});
  });
  if (removed) return {};
  platform::console::write(fmt::format("Failed to delete already confirmed record : {}", removed.error().code));
  return failWith(LibraryError::storeUpgradeFailed);
}

bool wasGivenUpEarly(const OfflineRecord& record) {
  constexpr auto kStoragePeriod = std::chrono::days(30);
  const auto made = parseRecordDate(record.dateAndTime);
  const auto retried = parseRecordDate(orEmpty(record.lastRetryDateAndTime));
  // A record made on 1 January and last tried on 5 February had its 30 days and stays failed. One
  // last tried after 19 days goes on to the check of its code, as does one with a date that cannot
  // be read.
  if (made && retried && *retried - *made > kStoragePeriod) return false;
  // The code must be the only one; a record that also failed for another reason is left alone.
  return record.errorCodes == std::vector<std::int64_t>{codeOf(LibraryError::storagePeriodOver)};
}

Result<> unfailPrematurelyFailedRecords(Connection& database) {
  return catchStorageFailure([&] {
    // The numbers are collected first and the rows changed afterwards, because updating a table
    // while a SELECT is still stepping through it can alter which rows that SELECT returns.
    std::vector<std::int64_t> guids;
    auto rows = database.query(
        "SELECT guid,last_retry_date_and_time,date_and_time,error_codes FROM offline_records WHERE state=? AND "
        "scope=?;",
        {OfflineTransactionStateFailed, CEMOfflineTransactionScopePublic});
    while (rows.step()) {
      OfflineRecord record{.dateAndTime = rows.text(2).value_or(""), .lastRetryDateAndTime = rows.text(1)};
      record.setErrorCodesFromString(rows.text(3));
      if (wasGivenUpEarly(record)) guids.push_back(rows.integer(0));
    }
    for (const auto guid : guids) {
      // The cleared codes read back as an empty list. The date of the last retry is kept.
      database.execute("UPDATE offline_records SET state=?, error_codes=NULL WHERE guid=?;",
                       {OfflineTransactionStatePending, guid});
    }
  });
}

struct Upgrade {
  // A step with 3 runs for files of versions 1 to 3, but not for 4.
  std::int64_t newestVersion;  ///< The step is for files of this version and older.
  Step step;
};

// Steps run in the order listed, not by version. The table of offline records must come before the
// steps that add columns to it, and the scope column before the step that fills its nulls.
constexpr Upgrade kUpgrades[]{
    {11, createTMSPropertiesTableInDatabase},
    {2, createOfflineTransactionRecordsTableInDatabase},
    {3, updateOfflineTransactionRecordsWithGratuityField},
    {4, updateInputCapabilitiesToObject},
    {5, updateRkiProperty},
    {6, updateOfflineTransactionRecordsWithAuthTypeField},
    {7, updatePinPadConnectionTimeout},
    {8, updateOfflineTransactionRecordsWithScope},
    {11, updateOfflineTransactionNullScopes},
    {10, createDeviceEventRecordsTableInDatabase},
    {11, removeRecordsForTransactionsAlreadyConfirmed},
};

/// The one version that gave records up too early.
constexpr std::int64_t kImpatientVersion = 11;

Result<> runSteps(Connection& database, const std::vector<Step>& steps) {
  Result<> outcome;
  for (const Step step : steps) {
    // A failure does not stop the steps after it, but it stays in the outcome whatever they
    // return. If several fail, the last one is reported.
    if (auto result = step(database); !result) outcome = std::move(result);
    // After some errors SQLite rolls back by itself, and whatever ran next would be written for good.
    if (!database.isInTransaction()) break;
  }
  return outcome;
}

}  // namespace

Result<> onCreate(Connection& database) {
  platform::console::write("Creating database");
  return runSteps(database, {createSettingsTables, createOfflineTransactionRecordsTableInDatabase,
                             createTMSPropertiesTableInDatabase, createDeviceEventRecordsTableInDatabase});
}

Result<> onUpgrade(Connection& database, std::int64_t fromVersion) {
  platform::console::write("Upgrading database");
  // This removes a file of its own, outside the transaction, so a rollback does not bring it back.
  database_files::deleteDatabase(TMSDatabaseName);
  std::vector<Step> steps;
  for (const auto& [newestVersion, step] : kUpgrades) {
    if (fromVersion <= newestVersion) steps.push_back(step);
  }
  // Tested for equality, so files of version 10 and older keep their failed records as they are.
  // It goes last, when null scopes have been filled: a file of version 11 gets three steps from
  // the table and then this one.
  if (fromVersion == kImpatientVersion) steps.push_back(unfailPrematurelyFailedRecords);
  return runSteps(database, steps);
}

}  // namespace tessaro::derarevi::schema

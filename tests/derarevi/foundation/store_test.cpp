/*
 * Takes the encrypted SQLite store through its life: creating it, opening it with a password,
 * migrating plain files, upgrading older versions, and keeping values, files and offline records.
 * SQLiteHelper objects are handles on one open store, and a handle from before a close keeps
 * failing even after the store is opened again. The tests prepare and inspect the file with raw
 * SQL, which also works while the store is closed. Transaction records belong to live or test mode
 * and to a scope, and the pending counts and totals respect both; the offline rules at the end
 * build on them.
 */
#include "fixture.h"
#include "tessaro/derarevi/store/connection.h"
#include "tessaro/derarevi/store/named_values.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/threads/thread.h"
#include "tessaro/platform/time/event.h"

namespace tessaro::derarevi {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Opening, passwords and upgrades.

constexpr std::string_view kVersion3Tables = R"(
  CREATE TABLE properties (name TEXT PRIMARY KEY, value TEXT);
  CREATE TABLE transaction_data (name TEXT PRIMARY KEY, value TEXT);
  CREATE TABLE files (identifier TEXT PRIMARY KEY, version TEXT, data BLOB, filename TEXT, fileCategory TEXT,
    pinpadType TEXT);
  CREATE TABLE offline_records (guid INTEGER PRIMARY KEY AUTOINCREMENT, date_and_time TEXT,
    last_retry_date_and_time TEXT, server_url TEXT, server_timeout TEXT, request_xml TEXT, state TEXT, type TEXT,
    error_codes TEXT, amount TEXT, reference TEXT, live_mode TEXT);
  INSERT INTO offline_records (date_and_time, request_xml, state, type, amount, live_mode) VALUES
    ('2026-03-01-10-00-00', '<a/>', 'pending', 'sale', '100', 'YES'),
    ('2026-03-01-11-00-00', '<b/>', 'pending', 'sale', '250', 'YES'),
    ('2026-03-01-12-00-00', '<c/>', 'pending', 'sale', '9999999', 'YES');
  PRAGMA user_version=3;
)";

// Brings the version 3 tables to their later shape and gives the three records different contents.
// SQLite applies the default of an added column to existing rows, so all three become offline and
// public before the updates. Record 1 then gets a gratuity, record 2 keeps a NULL one, and record
// 3 becomes a private recovery_void.
constexpr std::string_view kLaterColumns = R"(
  ALTER TABLE offline_records ADD gratuity TEXT;
  ALTER TABLE offline_records ADD auth_type TEXT DEFAULT 'offline';
  ALTER TABLE offline_records ADD scope TEXT DEFAULT 'public';
  ALTER TABLE offline_records ADD linked_dera_revi_ref TEXT;
  CREATE TABLE tms_properties (name TEXT PRIMARY KEY, value TEXT);
  CREATE TABLE device_event_records (guid INTEGER PRIMARY KEY AUTOINCREMENT, date_and_time TEXT,
    last_retry_date_and_time TEXT, server_url TEXT, server_timeout TEXT, request_xml TEXT, error_codes TEXT, state TEXT);
  UPDATE offline_records SET gratuity='150' WHERE guid=1;
  UPDATE offline_records SET type='recovery_void', scope='private', linked_dera_revi_ref='ref-3' WHERE guid=3;
)";

class StoreOpening : public ClosedStoreTest {
 protected:
  // With -bail the shell stops at the first failing statement and returns a status other than 0,
  // so a half-built file does not go unnoticed. The assertion only leaves this helper, not the
  // test that called it.
  static void makePlainFile(std::string_view statements) {
    ASSERT_EQ(sim::runCommand("sqlite3 -bail " + path(DatabaseName), statements).status, 0);
  }

  static std::string laterVersion(int version) {
    return fmt::format("{}{}PRAGMA user_version={};", kVersion3Tables, kLaterColumns, version);
  }

  // Puts each pending record of the current mode on one line, as guid, type, amount+gratuity, auth
  // type and linked reference. A missing gratuity shows as nothing after the plus, unlike 0, and a
  // record without a reference ends in a space.
  static Texts pending(std::string_view scope) {
    Texts lines;
    // Kept in a variable because the loop refers into it; the result of a temporary could be gone
    // before the first record is read.
    const auto records = SQLiteHelper().getPendingTransactionRecordsWithScope(scope);
    for (const auto& record : records.value()) {
      lines.push_back(
          fmt::format("{} {} {}+{} {} {}", record.guid, record.type, record.amount, orEmpty(record.gratuity),
                      OfflineTransactionRecord::getStringFromAuthType(record.authType), record.linkedDeraReviRef));
    }
    return lines;
  }

  /// Another connection that holds the file until it is destroyed.
  static Connection lockedFile() {
    Connection other(path(), kPassword);
    // EXCLUSIVE takes the lock at once, whereas a plain BEGIN would wait for the first statement.
    // The open transaction moves to the caller with the connection.
    other.execute("BEGIN EXCLUSIVE");
    return other;
  }
};

TEST_F(StoreOpening, CreatesAnEncryptedFileThatOnlyItsPasswordOpens) {
  EXPECT_TRUE(SQLiteHelper::isNewPasswordNeeded());
  // Without a file there is no password to contradict, so a text passes as long as it is not
  // empty.
  EXPECT_EQ(SQLiteHelper::testPassword("anything"), true);
  EXPECT_EQ(SQLiteHelper::testPassword(""), false);
  EXPECT_EQ(errorCode(open("")), 9002);
  EXPECT_EQ(reasonThrownBy([] { SQLiteHelper(); }), "DeraReviMobile hasn't been initialised");

  ASSERT_OK(open());
  close();
  EXPECT_FALSE(SQLiteHelper::isNewPasswordNeeded());
  // sqlite_sequence is made by SQLite itself for the tables with AUTOINCREMENT keys.
  EXPECT_EQ(sql("PRAGMA user_version; SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"),
            "12\ndevice_event_records\nfiles\noffline_records\nproperties\nsqlite_sequence\ntms_properties\n"
            "transaction_data");

  // Comparing the bytes shows that a wrong password changes nothing in the file, neither when it
  // is tested nor when it is used to open.
  const auto before = platform::readFile(path());
  EXPECT_EQ(SQLiteHelper::testPassword(kPassword), true);
  EXPECT_EQ(SQLiteHelper::testPassword("wrong"), false);
  EXPECT_EQ(errorCode(open("wrong")), 9002);
  EXPECT_EQ(platform::readFile(path()), before);
}

TEST_F(StoreOpening, AnEmptyFileCountsAsNewAndANewerOneIsLeftAlone) {
  ASSERT_OK(platform::writeFile(path(), {}));
  ASSERT_OK(open());
  close();
  // 13 is one above the version that a new file gets. Upgrading from version 11 resets the
  // terminal state, so the state that is still enabled below, like the unchanged version, shows
  // that no upgrade ran.
  sql("PRAGMA user_version=13; INSERT INTO tms_properties VALUES ('terminalState','1');");
  ASSERT_OK(open());
  EXPECT_TRUE(TmsUpdateProperty().isTerminalEnabled());
  EXPECT_EQ(sql("PRAGMA user_version;"), "13");
}

TEST_F(StoreOpening, ALockedOrUnreadableFileIsNoWrongPassword) {
  ASSERT_OK(open());
  close();
  {
    const auto other = lockedFile();
    // The answer is an error and not false: false would tell the user that the right password is
    // wrong.
    EXPECT_EQ(errorCode(SQLiteHelper::testPassword(kPassword)), 9002);
    EXPECT_EQ(errorCode(open()), 9002);
  }
  SQLiteHelper::deleteDatabase(DatabaseNameEncrypted);
  // A directory in the place of the file can be neither opened nor read as a database.
  std::filesystem::create_directory(path());
  EXPECT_EQ(errorCode(SQLiteHelper::testPassword(kPassword)), 9002);
}

TEST_F(StoreOpening, ChangesThePasswordOrElseKeepsWorkingWithTheOldOne) {
  ASSERT_OK(open());
  const SQLiteHelper store;
  EXPECT_FALSE(store.changePassword(""));
  {
    // The lock makes the change of password fail halfway through the test. It ends with this
    // block, and the insert after it proves that the store still works with the old password.
    const auto other = lockedFile();
    EXPECT_FALSE(store.changePassword("never set"));
  }
  ASSERT_OK(store.insertTransactionRecord(sale("1")));
  EXPECT_EQ(sql("SELECT amount FROM offline_records;"), "1");

  // The quote would end an SQL literal if the password were pasted in unescaped, and the pound
  // sign is not ASCII.
  const std::string awkward = "'; DROP TABLE files; -- £";
  EXPECT_TRUE(store.changePassword(awkward));
  ASSERT_OK(store.insertTransactionRecord(sale("2")));
  close();
  EXPECT_EQ(SQLiteHelper::testPassword(kPassword), false);
  ASSERT_OK(open(awkward));
  // 1 + 2: the record stored before the change and the one stored after it are both readable under
  // the new password.
  EXPECT_EQ(SQLiteHelper().getPendingTransactionTotalWithScope(kPublic), 3);
}

TEST_F(StoreOpening, MigratesAPlainVersion3FileOverAStaleEncryptedOne) {
  makePlainFile(std::string(kVersion3Tables) + R"(INSERT INTO properties VALUES
      ('iccRefundSignatureRequired','1'), ('swipeRefundSignatureRequired','0'),
      ('contactlessIccSignatureCheckRequired','1'), ('emvEnabled','0'), ('contactlessEmvEnabled','1'),
      ('rkiKeyAvailable','1'), ('pinPadConnectionTimeOut','-1');)");
  // These bytes are no database. The plain file takes precedence, so opening has to replace them
  // instead of failing on them.
  ASSERT_OK(platform::writeFile(path(), asBytes("stale")));
  ASSERT_OK(platform::writeFile(path(TMSDatabaseName), asBytes("old")));

  ASSERT_OK(open());
  // Version 3 had neither gratuity nor auth type. Its records come out with a gratuity of 0 and
  // the auth type "empty", not with the "offline" that later versions use as default.
  EXPECT_THAT(pending(kPublic), ElementsAre("1 sale 100+0 empty ", "2 sale 250+0 empty ", "3 sale 9999999+0 empty "));
  // The record was stored without a timeout, so 45 is filled in.
  EXPECT_EQ(SQLiteHelper().getTransactionRecord(1)->value().serverTimeout, 45);
  EXPECT_TRUE(TmsUpdateProperty().isFullConfigUpdateRequired());
  EXPECT_FALSE(std::filesystem::exists(path(DatabaseName)));
  EXPECT_FALSE(std::filesystem::exists(path(TMSDatabaseName)));
  // Seven old rows become three. The signature flags 1, 0 and 1 merge into 5, the two EMV flags 0
  // and 1 into 6, the timeout of -1 turns into 300, and rkiKeyAvailable is dropped.
  EXPECT_EQ(sql("PRAGMA user_version; SELECT * FROM properties ORDER BY name;"),
            "12\ncardDataInputCapability|6\npinPadConnectionTimeOut|300\nrefundSignatureCheckRequired|5");
  // SQLite cannot place an added column: it appends it and takes "AFTER amount" as part of the
  // type name. A file created new has gratuity right after amount, so the order of columns differs
  // between files, and statements should name them.
  EXPECT_THAT(sql(".schema offline_records"), HasSubstr("gratuity TEXT AFTER amount"));
}

TEST_F(StoreOpening, MigratingACurrentPlainFileKeepsGratuitiesAndScopes) {
  makePlainFile(laterVersion(12));
  // The apostrophe would end a quoted path in an SQL statement. The plain file moves along with
  // its folder, so opening finds it there.
  const auto awkwardFolder = sandbox.root() / "o'clock";
  std::filesystem::rename(platform::documentsFolder(), awkwardFolder);
  platform::setDocumentsFolder(awkwardFolder);

  ASSERT_OK(open());
  // Unlike a version 3 file, this one keeps the missing gratuity of record 2 as missing instead of
  // making it 0.
  EXPECT_THAT(pending(kPublic), ElementsAre("1 sale 100+150 offline ", "2 sale 250+ offline "));
  EXPECT_THAT(pending("private"), ElementsAre("3 recovery_void 9999999+ offline ref-3"));
}

TEST_F(StoreOpening, AFailedExportKeepsThePlainFile) {
  makePlainFile(kVersion3Tables);
  // A directory with something in it cannot be cleared away by simply removing the file, so the
  // export has no place to write to.
  std::filesystem::create_directories(path() + "/in the way");
  EXPECT_EQ(errorCode(open()), 9007);

  std::filesystem::remove_all(path());
  ASSERT_OK(open());
  // All three records arrive at the second attempt, so the failed one had not deleted the plain
  // file.
  EXPECT_EQ(pending(kPublic).size(), 3);
}

TEST_F(StoreOpening, UpgradingVersion11RepairsTheRecordsThatItMishandled) {
  // Records 4 to 8 differ in one respect each that decides what the upgrade does. Record 4 was
  // last tried 10 days after its date, record 5 after 31 days; 6 carries a second error; 7 and 8
  // have the same error but different types. Record 2 loses its scope.
  sql(laterVersion(11) + R"(
      INSERT INTO tms_properties VALUES ('terminalState','1');
      UPDATE offline_records SET scope=NULL WHERE guid=2;
      INSERT INTO offline_records (guid, date_and_time, last_retry_date_and_time, state, type, error_codes) VALUES
        (4, '2026-01-01-00-00-00', '2026-01-11-00-00-00', 'failed', 'sale', '5107,'),
        (5, '2026-01-01-00-00-00', '2026-02-01-00-00-00', 'failed', 'sale', '5107,'),
        (6, '2026-01-01-00-00-00', NULL, 'failed', 'sale', '5107,5002,'),
        (7, '2026-01-01-00-00-00', NULL, 'failed', 'sale_conf', '5029,'),
        (8, '2026-01-01-00-00-00', NULL, 'failed', 'sale', '5029,');)");

  ASSERT_OK(open());
  // Record 2 is public again. Record 4 is pending now as well, but it was inserted without a
  // live_mode and so belongs to neither mode's list.
  EXPECT_THAT(pending(kPublic), ElementsAre("1 sale 100+150 offline ", "2 sale 250+ offline "));
  EXPECT_THAT(pending("private"), ElementsAre("3 recovery_void 9999999+ offline ref-3"));
  // Only record 4 returns to pending, with its errors cleared. Record 7, a confirmation that
  // failed with 5029, is deleted, whereas the sale with the same error stays as it was.
  EXPECT_EQ(sql("SELECT guid, state, error_codes FROM offline_records WHERE guid>3;"),
            "4|pending|\n5|failed|5107,\n6|failed|5107,5002,\n8|failed|5029,");
  EXPECT_FALSE(TmsUpdateProperty().isTerminalEnabled());
}

TEST_F(StoreOpening, AFailedUpgradeLeavesTheOldVersionAndRows) {
  // ABORT undoes the statement and leaves the transaction open, so the upgrade has to roll back
  // itself. ROLLBACK ends the transaction at once, so the upgrade must cope with having none left.
  // The missing table fails while reading, hence its different code.
  const std::pair<std::string_view, int> obstacles[]{
      {"CREATE TRIGGER t BEFORE UPDATE ON offline_records BEGIN SELECT RAISE(ABORT,'no'); END;", 9006},
      {"CREATE TRIGGER t BEFORE UPDATE ON offline_records BEGIN SELECT RAISE(ROLLBACK,'no'); END;", 9006},
      {"DROP TABLE properties;", 9003},
  };
  for (const auto& [obstacle, code] : obstacles) {
    SQLiteHelper::deleteDatabase(DatabaseNameEncrypted);
    // A dot command has to begin its own line, hence the line break. A dump does not contain
    // user_version, which is why the check after the attempt asks for it separately.
    const auto before = sql(fmt::format("{}{}\n.dump", kVersion3Tables, obstacle));
    EXPECT_EQ(errorCode(open()), code) << obstacle;
    EXPECT_EQ(sql("PRAGMA user_version;\n.dump"), "3\n" + before) << obstacle;
  }
}

// Values and files.

using Store = OpenStoreTest;

TEST_F(Store, AMissingRowGivesTheDefaultButAnEmptyOneDoesNot) {
  // Each row is a different kind of odd value. The text "(null)" reads as no value, though the row
  // exists and the default is therefore not used.
  sql("INSERT INTO properties VALUES ('null',NULL), ('word','(null)'), ('odd',' 12abc'), ('empty',''),"
      "('pairs','A,1|B|C,2,3|D,'), ('comma','840,USD,2,$,'), ('currency','36,AUD,2,$');");
  ASSERT_OK(SQLiteHelper().readValues(PropertiesTable, [](const NamedValues& values) {
    EXPECT_EQ(values.selectString("missing", "default"), "default");
    EXPECT_EQ(values.selectString("word", "default"), std::nullopt);
    // The row is there, so the default of 7 does not apply, and NULL counts as 0.
    EXPECT_EQ(values.selectInteger("null", 7), 0);
    EXPECT_EQ(values.selectInteger("odd"), 12);
    // The same text gives 12 as an integer, yet it is not true as a boolean, and the default is
    // not used either.
    EXPECT_FALSE(values.selectBoolean("odd", true));
    EXPECT_EQ(values.selectStringArray("empty"), Texts{""});
    // An entry must have exactly one comma: B has none and "C,2,3" has two, so both are dropped,
    // while "D," stays with an empty value.
    EXPECT_EQ(values.selectSetData("pairs"), (std::vector<ValuePair>{{"A", "1"}, {"D", ""}}));
    // The trailing comma makes a fifth field, which is enough to refuse the currency. In the row
    // after it the number 36 is padded to three digits.
    EXPECT_EQ(values.selectCurrency("comma"), std::nullopt);
    EXPECT_EQ(values.selectCurrency("currency")->numericCode, "036");
    EXPECT_EQ(values.selectObject("odd"), std::nullopt);
  }));
}

TEST_F(Store, FindsFilesByVersionCategoryAndType) {
  const SQLiteHelper store;
  PinPadFile file{"os", "1", {1, 0, 2}, "os.bin", "software", "thyron"};
  ASSERT_OK(store.insertFile(file));
  // The identifier is the primary key, so a second insert fails; replacing a file takes
  // updateFile.
  EXPECT_EQ(errorCode(store.insertFile(file)), 9004);
  EXPECT_EQ(store.selectData("os", "1", "software", "thyron").value(), file.data);
  EXPECT_EQ(store.selectData("os", "2", "software", "thyron").value(), std::nullopt);
  EXPECT_EQ(store.selectData("os", std::nullopt, "software", "datecs").value(), std::nullopt);
  EXPECT_EQ(store.fileExists("os", "software"), true);

  // A file without a version is allowed and is listed with an empty one.
  file.version.reset();
  ASSERT_OK(store.updateFile(file));
  EXPECT_EQ(store.selectFileNameVersionsFileCategory("software", "thyron").value(),
            (SQLiteHelper::Versions{{"os.bin", ""}}));
  ASSERT_OK(store.deleteFile("os", "software"));
  EXPECT_EQ(store.selectIdentifierVersionsFileCategory("software", "thyron").value(), std::nullopt);
}

// Records.

TEST_F(Store, ARecordGoesFromPendingThroughFailedToGone) {
  const SQLiteHelper store;
  auto record = sale("1250", CEMOfflineRequestTypeSaleVoid);
  record.gratuity = "50";
  record.authType = OfflineAuthType::voiceReferral;
  // The quotes would widen a query if the reference were pasted into it. It is stored and found as
  // plain text, and searching for "x" finds nothing.
  record.linkedDeraReviRef = "x' OR '1'='1";
  ASSERT_OK(store.insertTransactionRecord(record));
  // The store hands out the guid, and the first AUTOINCREMENT key is 1. The record needs it for
  // the comparison and for the updates that follow.
  record.guid = 1;
  EXPECT_THAT(*store.getPendingTransactionRecordsWithScope(kPublic), ElementsAre(record));

  record.lastRetryDateAndTime = "2026-03-16-00-00-00";
  record.errorCodes = {5002};
  // This keeps the record pending; only markTransactionRecordAsFailed changes its state.
  ASSERT_OK(store.updateTransactionRecordWithLastRetryDateAndErrors(record));
  record.errorCodes = {5002, 5107};
  ASSERT_OK(store.markTransactionRecordAsFailed(record));
  record.state = OfflineState::failed;
  // The raw row fixes the format in the file: the list of errors ends in a comma, and the missing
  // reference leaves an empty column.
  EXPECT_EQ(sql("SELECT * FROM offline_records;"),
            "1|2026-03-15-15-03-59|2026-03-16-00-00-00|https://gateway.example|45|<Request/>|failed|sale_void|"
            "voicereferral|5002,5107,|1250|50||YES|public|x' OR '1'='1");
  EXPECT_THAT(*store.getFailedTransactionRecordsWithScope(kPublic), ElementsAre(record));
  EXPECT_THAT(*store.getLinkedTransactionRecords(record.linkedDeraReviRef, "sale_void"), ElementsAre(record));
  EXPECT_THAT(*store.getLinkedTransactionRecords("x", "sale_void"), ElementsAre());
  EXPECT_EQ(store.getPendingTransactionCountWithScope(kPublic), 0);
  // The total is the amount alone; the gratuity of 50 is not added.
  EXPECT_EQ(store.getFailedTransactionTotalWithScope(kPublic), 1250);

  setLiveMode(false);
  EXPECT_EQ(store.isRequestWithGuidStored(1), false);
  // In test mode the live record is not found, yet it can be deleted: back in live mode it is
  // gone. Deleting goes by guid whatever the mode.
  ASSERT_OK(store.deleteTransactionRecord(record));
  setLiveMode(true);
  EXPECT_EQ(store.getTransactionRecord(1).value(), std::nullopt);
}

TEST_F(Store, KeepsDeviceEventsWhateverTheMode) {
  const SQLiteHelper store;
  OfflineRecord event{.requestXML = "<Event/>", .dateAndTime = "2026-03-15-00-00-00", .serverTimeout = 30000};
  ASSERT_OK(store.insertDeviceEventRecord(event));
  // The event was stored in live mode and is still updated and listed after the switch, because
  // its table has neither a mode nor a scope.
  setLiveMode(false);
  event.guid = 1;
  event.lastRetryDateAndTime = "2026-03-16-00-00-00";
  event.errorCodes = {5002};
  ASSERT_OK(store.updateDeviceEventWithLastRetryDateAndErrors(event));
  EXPECT_THAT(*store.getPendingDeviceEventRecords(), ElementsAre(event));

  ASSERT_OK(store.updateDeviceEventRecordAsFailed(event));
  EXPECT_THAT(*store.getPendingDeviceEventRecords(), ElementsAre());
  EXPECT_EQ(store.getDeviceEventRecords(OfflineState::failed)->size(), 1);
  ASSERT_OK(store.deleteDeviceEventRecord(event));
  EXPECT_THAT(*store.getDeviceEventRecords(OfflineState::failed), ElementsAre());
}

TEST_F(Store, SumsByTypeBeyond32BitsAndFindsTheOldest) {
  // 215 * 9999999 = 2149999785, just above the largest signed 32-bit number, 2147483647; 214 rows
  // would still fit.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<215) "
      "INSERT INTO offline_records (date_and_time, state, type, amount, live_mode, scope) "
      "SELECT '2016-01-02-10-00-00', 'pending', 'sale', '9999999', 'YES', 'public' FROM n;");
  const SQLiteHelper store;
  auto oldest = sale("5", CEMOfflineRequestTypeRecoveryVoid);
  // Inserted last but dated earliest, so the oldest record has to be found by its date and not by
  // its guid.
  oldest.dateAndTime = "2015-12-31-23-59-59";
  ASSERT_OK(store.insertTransactionRecord(oldest));

  EXPECT_EQ(store.getPendingTransactionTypeTotalWithScope(kPublic)->at("sale"), 2'149'999'785);
  // Every type appears in the answer, with 0 where there are no records.
  EXPECT_EQ(store.getPendingTransactionTypeCountWithScope(kPublic).value(),
            (SQLiteHelper::NumbersByType{{"sale", 215},
                                         {"sale_conf", 0},
                                         {"sale_void", 0},
                                         {"refund", 0},
                                         {"refund_conf", 0},
                                         {"refund_void", 0},
                                         {"recovery_void", 1}}));
  EXPECT_EQ(store.getDateAndTimeOfOldestPendingStoredRequestWithScope(kPublic).value(), oldest.dateAndTime);
  EXPECT_EQ(store.getDateAndTimeOfOldestPendingStoredRequestWithScope("private").value(), std::nullopt);
  // These rows have no auth type.
  EXPECT_EQ(errorCode(store.getPendingTransactionRecordsWithScope(kPublic)), 9003);
}

TEST_F(Store, AFailureIsNeverTakenForAnAnswer) {
  const SQLiteHelper store;
  // Used in three situations with the same codes: 9003 when reading fails and 9004 when writing
  // fails. An empty list or a count of 0 would be wrong, since a caller would believe that nothing
  // is stored.
  const auto expectFailures = [&] {
    EXPECT_EQ(errorCode(store.getPendingTransactionCountWithScope(kPublic)), 9003);
    EXPECT_EQ(errorCode(store.getPendingTransactionRecordsWithScope(kPublic)), 9003);
    EXPECT_EQ(errorCode(store.insertTransactionRecord(sale("1"))), 9004);
    EXPECT_EQ(errorCode(store.markTransactionRecordAsFailed(sale("1"))), 9004);
    EXPECT_EQ(errorCode(store.deleteTransactionRecordWithGuid(1)), 9004);
    EXPECT_EQ(errorCode(store.deleteFile("os", "software")), 9004);
  };
  ASSERT_OK(store.insertTransactionRecord(sale("1")));
  {
    SCOPED_TRACE("while another connection holds the file");
    Connection other(path(), kPassword);
    other.execute("BEGIN EXCLUSIVE");
    expectFailures();
    // Fails with the code of the count it depends on, instead of answering that there is no room.
    EXPECT_EQ(errorCode(OfflineUtils::isStorageAvailableForAmount("1")), 9003);
  }
  close();
  expectFailures();
  ASSERT_OK(open());
  SCOPED_TRACE("with a handle on the store that was closed");
  expectFailures();
  EXPECT_FALSE(store.changePassword("another"));
  // Only the record from the start is there, so none of the inserts that reported a failure was
  // stored after all.
  EXPECT_EQ(SQLiteHelper().getPendingTransactionCountWithScope(kPublic), 1);
}

TEST_F(Store, LosesNoRecordWhileSavesSucceedAndRollBack) {
  constexpr int kEach = 20;
  // Makes every second save below fail after it has begun, while the two other threads insert
  // records on the same store. If an insert ended up inside the transaction of such a save, the
  // rollback would take the record with it.
  sql("CREATE TRIGGER t BEFORE INSERT ON properties WHEN new.value='refused' BEGIN SELECT RAISE(ABORT,'no'); END;");
  const auto insert = [] {
    for (int i = 0; i < kEach; ++i) ASSERT_OK(SQLiteHelper().insertTransactionRecord(sale("3")));
  };
  const auto save = [] {
    for (int i = 0; i < kEach; ++i) {
      Properties properties;
      properties.setApplicationUpdateUrl(i % 2 == 0 ? "refused" : "accepted");
      EXPECT_EQ(errorCode(properties.saveInternalProperties(true)), i % 2 == 0 ? 9004 : 0);
    }
  };
  { const platform::Thread threads[]{{"first", insert}, {"second", insert}, {"saver", save}}; }
  ASSERT_OK(reopen());
  // 2 * 20 * 3 = 120, the total if both threads kept all their records.
  EXPECT_EQ(SQLiteHelper().getPendingTransactionTotalWithScope(kPublic), 2 * kEach * 3);
}

TEST_F(Store, DisposingUnderAWriterKeepsExactlyWhatWasReportedStored) {
  const SQLiteHelper store;
  platform::Event underWay;
  int stored = 0;
  platform::Thread writer("writer", [&] {
    // Ends at the first insert that fails, which is how the writer notices the closed store.
    // Closing waits for three stored records, so it happens while inserts are under way.
    while (store.insertTransactionRecord(sale("1"))) {
      if (++stored == 3) underWay.signal();
    }
  });
  underWay.waitUntil(platform::kNever);
  close();
  // stored is a plain int that the writer changes, so it may be read only after the join.
  writer.join();
  ASSERT_OK(open());
  // Equality covers both directions: a record reported as stored must be in the file, and one
  // reported as failed must not be.
  EXPECT_EQ(SQLiteHelper().getPendingTransactionCountWithScope(kPublic), stored);
}

// The rules for working offline.

using OfflineRules = OpenStoreTest;

TEST_F(OfflineRules, StorageEndsAtEitherLimitOfTheCurrentMode) {
  using OfflineUtils::isStorageAvailableForAmount;
  // The first limit is the number of records, the second their total amount.
  const auto setLimits = [](std::string_view limits) {
    Properties properties;
    ASSERT_OK(properties.setOfflineTransactionVolumeLimits(limits));
    ASSERT_OK(properties.saveInternalProperties(false));
  };
  const SQLiteHelper store;
  // Until limits are set, nothing may be stored offline.
  EXPECT_EQ(isStorageAvailableForAmount("1"), false);
  setLimits("5,10000");
  for (const auto type : {"sale", "sale", "sale", "refund"})
    ASSERT_OK(store.insertTransactionRecord(sale("2000", type)));
  // Private records do not count: with this one the total would be 10000 already, and another 2000
  // would not fit.
  auto own = sale("2000");
  own.scope = CEMOfflineTransactionScopePrivate;
  ASSERT_OK(store.insertTransactionRecord(own));
  // The four public records make 4 * 2000 = 8000, refund included, so 2000 reaches the limit
  // exactly and 2001 exceeds it.
  EXPECT_EQ(isStorageAvailableForAmount("2000"), true);
  EXPECT_EQ(isStorageAvailableForAmount("2001"), false);

  ASSERT_OK(store.insertTransactionRecord(sale("1")));
  // The total of 8001 leaves room, but this was the fifth record and the number is used up.
  EXPECT_EQ(isStorageAvailableForAmount("1"), false);
  setLiveMode(false);
  EXPECT_EQ(store.getPendingTransactionTotalWithScope(kPublic), 0);
  // Test mode has its own records, none so far, so the full amount is free.
  EXPECT_EQ(isStorageAvailableForAmount("10000"), true);
  setLiveMode(true);
  EXPECT_EQ(store.getPendingTransactionTotalWithScope(kPublic), 8001);
  // -1 lifts a limit.
  setLimits("-1,-1");
  EXPECT_EQ(isStorageAvailableForAmount("9999999"), true);
}

TEST_F(OfflineRules, PeriodsEndOneSecondAfterTheirLength) {
  auto record = sale("1");
  // A record that has not been tried yet has no retry date and is due at once.
  EXPECT_TRUE(OfflineUtils::isDateOverRetryLimit(record));
  record.lastRetryDateAndTime = record.dateAndTime;
  auto deferred = record;
  deferred.authType = OfflineAuthType::deferredAuth;

  // Moves the clock to the given age, counted from the start and not from the previous call, so
  // the ages must ascend. The answers are retry deferred, retry normal, storage deferred, storage
  // normal.
  const auto verdictsAt = [&](std::chrono::seconds age) {
    runFor(age - elapsed());
    return std::vector{OfflineUtils::isDateOverRetryLimit(deferred), OfflineUtils::isDateOverRetryLimit(record),
                       OfflineUtils::isDateOverStoragePeriodLimit(deferred),
                       OfflineUtils::isDateOverStoragePeriodLimit(record)};
  };
  EXPECT_THAT(verdictsAt(28'800s), ElementsAre(false, false, false, false));
  EXPECT_THAT(verdictsAt(86'400s), ElementsAre(true, false, false, false));
  // One second past a day ends both the retry period of a normal record and the storage period of
  // a deferred one. Normal storage lasts 30 days, 2592000 seconds.
  EXPECT_THAT(verdictsAt(86'401s), ElementsAre(true, true, true, false));
  EXPECT_THAT(verdictsAt(2'592'000s), ElementsAre(true, true, true, false));
  EXPECT_THAT(verdictsAt(2'592'001s), ElementsAre(true, true, true, true));

  const OfflineRecord undated{.dateAndTime = "yesterday", .lastRetryDateAndTime = "today"};
  // Dates that cannot be read make a record due for another try but do not let it expire.
  EXPECT_TRUE(OfflineUtils::isDateOverRetryLimit(undated));
  EXPECT_FALSE(OfflineUtils::isDateOverStoragePeriodLimit(undated));
}

TEST(OfflineTexts, AuthorisationCodesDatesAndGatewayAnswers) {
  using namespace OfflineUtils;
  EXPECT_EQ(calculateLuhn("7992739871"), "3");
  EXPECT_EQ(calculateLuhn(""), "0");
  // Minutes and seconds plus the last four digits of the amount: 0709 + 1250 = 1959, followed by
  // its Luhn digit 6. A short amount counts as 0099, giving 0808, and a carry is cut off: 5959 +
  // 9999 = 15958 becomes 5958.
  EXPECT_EQ(generateAuthCodeWithDateTime("2026-03-15-13-07-09", "991250", "476173******0010"), "19596");
  EXPECT_EQ(generateAuthCodeWithDateTime("2026-03-15-13-07-09", "99", "476173******0010"), "08086");
  EXPECT_EQ(generateAuthCodeWithDateTime("2026-03-15-13-59-59", "9999", "476173******0010"), "59584");
  // The same time and last four digits as in the first case, but for this card only the last two
  // digits of the code are given.
  EXPECT_EQ(generateAuthCodeWithDateTime("2026-03-15-13-07-09", "1250", "374245*****1006"), "96");

  EXPECT_EQ(publicDateStringFromSdkString("2026-03-15-13-07-09"), "15/03/2026 13:07:09");
  EXPECT_EQ(sdkDateStringFromPublicDateString("15/03/2026 13:07:09"), "2026-03-15-13-07-09");
  // A text that is not in the expected format gives no value instead of a wrong date.
  EXPECT_EQ(publicDateStringFromSdkString("15/03/2026 13:07:09"), std::nullopt);

  const std::vector errors{makeError(5002), makeError(5046)};
  EXPECT_TRUE(transactionAlreadyVoided(errors));
  EXPECT_FALSE(transactionAlreadyConfirmed(errors));
}

}  // namespace
}  // namespace tessaro::derarevi

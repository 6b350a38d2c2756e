// What the store adds to SQLCipher, what a working copy costs, and how a PIN pad file's cost grows with its size.

#define SQLITE_HAS_CODEC
#include <sqlite3.h>

#include <cstdlib>

#include "bench/kit/figures.h"
#include "sim/derarevi/terminal_management.h"
#include "sim/kit/sandbox.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/tms/responses.h"
#include "tessaro/derarevi/tms/update_property.h"

namespace tessaro::derarevi {
namespace {

using Properties = DeraReviMobilePropertiesImpl;

constexpr std::string_view kPassword = "benchmark";

// Aborts in every build, unlike `assert`, so the calls made in its argument still run when NDEBUG
// is set. A step that failed early could otherwise pass for a fast one.
void require(bool holds) {
  if (!holds) std::abort();
}

// Feeds one TMS answer to a new properties object and a new update state, so no object is carried
// over from an earlier call. The pad name is set first and is the one that the source in
// `OpenLibrary` lists. Any failure aborts.
void configure(const std::string& answer) {
  Properties properties;
  TmsUpdateProperty updateState;
  require(properties.setPinpadName("DBP0").has_value());
  require(TmsConfigResponse::readResponseXml(asBytes(answer), properties, updateState).has_value());
}

std::string answerWith(sim::TmsProperty property) {
  return sim::DeraReviTms::answerWith({{"PinPadName", "x"}, {"PinPadVersion", "1"}, std::move(property)});
}

// Relies on member order. The sandbox and the console capture are constructed before the
// constructor's body opens the store, and the destructor's body disposes of the store before they
// are destroyed. Opening the store in an initialiser of an earlier member would break this.
struct OpenLibrary {
  OpenLibrary() {
    Properties::setPinPadSource([] { return std::vector<std::string>{"DBP0"}; });
    require(SQLiteHelper::initialiseWithPassword(kPassword) && Properties::initialise() &&
            TmsUpdateProperty::initialise());
  }
  ~OpenLibrary() { SQLiteHelper::dispose(); }

  sim::Sandbox sandbox;
  sim::ConsoleCapture console;
};

// Prepares, runs and finalises the statement for each row, with no transaction around the rows, so
// SQLite commits each insert by itself. Holding one transaction over the loop would make the
// baseline far cheaper and the ratio meaningless.
void insertBare(sqlite3* database, const OfflineTransactionRecord& record) {
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(database,
                     "INSERT INTO offline_records (date_and_time,server_url,server_timeout,request_xml,state,type,"
                     "auth_type,error_codes,amount,gratuity,reference,live_mode,scope,linked_dera_revi_ref) "
                     "VALUES ('','','45',?,'pending','sale','empty','','1234',NULL,NULL,'YES','public','')",
                     -1, &insert, nullptr);
  // SQLITE_STATIC makes SQLite use the caller's bytes without a copy. That holds because the
  // record outlives the statement, which is finalised below.
  sqlite3_bind_text(insert, 1, record.requestXML.c_str(), -1, SQLITE_STATIC);
  require(sqlite3_step(insert) == SQLITE_DONE);
  sqlite3_finalize(insert);
}

void storeRecord(benchmark::State& state) {
  constexpr int kRecords = 100;
  const OpenLibrary library;
  OfflineTransactionRecord record{{.requestXML = std::string(1500, 'x'), .serverTimeout = 45}};
  record.amount = "1234";
  record.type = CEMOfflineRequestTypeSale;
  record.scope = CEMOfflineTransactionScopePublic;

  // The baseline writes to a copy of the store's own file, so both sides have the same schema and
  // encryption.
  const auto bareFile = library.sandbox.root() / "bare.db";
  std::filesystem::copy_file(SQLiteHelper::getDatabasePath(DatabaseNameEncrypted), bareFile);
  sqlite3* bare = nullptr;
  sqlite3_open(bareFile.c_str(), &bare);
  // The key has to be given before the first statement touches the file, or SQLCipher cannot read
  // its pages.
  sqlite3_key(bare, kPassword.data(), kPassword.size());
  // One untimed insert proves that the key and the schema fit. It also takes the cost of deriving
  // the key, which SQLCipher puts off until the file is first used, out of the measured runs.
  insertBare(bare, record);

  const auto throughStore = [&] {
    for (int i = 0; i < kRecords; ++i) require(SQLiteHelper().insertTransactionRecord(record).has_value());
  };
  const auto throughSqlcipher = [&] {
    for (int i = 0; i < kRecords; ++i) insertBare(bare, record);
  };
  for (auto _ : state) {
    bench::atMost(state, "DeraRevi offline record / bare SQLCipher insert",
                  bench::cpuRatio(throughStore, throughSqlcipher), 1.3);
  }
  sqlite3_close(bare);
}
BENCHMARK(storeRecord)->Iterations(1);

// The store is closed first: a copy that touched it would throw.
void workingCopy(benchmark::State& state) {
  constexpr int kCopies = 10'000;
  const OpenLibrary library;
  configure(answerWith({"MerchantAccounts", sim::DeraReviTms::merchantAccounts({"USD", "GBP", "EUR"})}));
  SQLiteHelper::dispose();
  const auto copyAndLookUp = [] {
    // Each pass constructs a new object, so the figure is for construction and lookup together.
    for (int i = 0; i < kCopies; ++i) require(Properties().merchantCategoryCode().has_value());
  };
  for (auto _ : state) {
    // The time of a whole batch is brought down to one copy: 0.05 s / 10,000 * 1e6 would be 5 µs.
    bench::atMost(state, "DeraRevi working copy and account lookup, store closed (µs)",
                  bench::cpuSeconds(copyAndLookUp) / kCopies * 1e6, 10);
  }
}
BENCHMARK(workingCopy)->Iterations(1);

void padFile(benchmark::State& state) {
  constexpr std::size_t kMegabyte = 1024 * 1024;
  const OpenLibrary library;
  // Both answers are built before the loop, so making the payloads is not timed, only `configure`.
  const auto small = answerWith(sim::TmsProperty::file("MelvoSoftware_Small", Bytes(kMegabyte, 0x5A)));
  const auto large = answerWith(sim::TmsProperty::file("MelvoSoftware_Large", Bytes(10 * kMegabyte, 0x5A)));
  for (auto _ : state) {
    // Ten times the data should cost about ten times as much. The budget of 12 leaves room for
    // noise, while quadratic growth would come near 100.
    bench::atMost(state, "DeraRevi 10 MB pad file / 1 MB pad file",
                  bench::cpuRatio([&] { configure(large); }, [&] { configure(small); }), 12);
  }
}
BENCHMARK(padFile)->Iterations(1);

}  // namespace
}  // namespace tessaro::derarevi

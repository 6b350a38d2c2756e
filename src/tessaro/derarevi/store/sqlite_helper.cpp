// The store's life cycle and its named values.
#include "tessaro/derarevi/store/sqlite_helper.h"

#include <mutex>

#include "tessaro/derarevi/store/database_files.h"
#include "tessaro/derarevi/store/named_values.h"
#include "tessaro/derarevi/store/shared_database.h"

namespace tessaro::derarevi {
namespace {

// The mutex here guards only which store is current. Operations on the store take the separate
// lock inside `SharedDatabase`.
struct OpenStore {
  void close() {
    // Handles may still share this object, so dropping the pointer alone would leave the file open
    // behind them.
    if (database) database->close();
    database.reset();
  }

  std::mutex mutex;
  std::shared_ptr<SharedDatabase> database;
};

OpenStore& openStore() {
  // Never deleted, so handles and late calls can still use it while static objects are being
  // destroyed at exit.
  static auto& store = *new OpenStore;
  return store;
}

}  // namespace

Result<> SQLiteHelper::initialiseWithPassword(std::string_view password) {
  auto& store = openStore();
  const std::lock_guard lock(store.mutex);
  // The old store goes first, so a failed open leaves none at all, and new handles throw until an
  // open succeeds.
  store.close();
  auto connection = database_files::openDatabaseVersion(password);
  if (!connection) return fail(connection.error());
  store.database = std::make_shared<SharedDatabase>(std::move(*connection), password);
  return {};
}

void SQLiteHelper::dispose() {
  auto& store = openStore();
  const std::lock_guard lock(store.mutex);
  store.close();
}

bool SQLiteHelper::isNewPasswordNeeded() { return !database_files::databaseExists(DatabaseNameEncrypted); }

Result<bool> SQLiteHelper::testPassword(std::string_view password) {
  if (password.empty()) return false;
  // There is no key to test against yet, so anything but an empty password passes.
  if (isNewPasswordNeeded()) return true;
  return database_files::testKey(password);
}

std::filesystem::path SQLiteHelper::getDatabasePath(std::string_view name) {
  return database_files::getDatabasePath(name);
}

void SQLiteHelper::deleteDatabase(std::string_view name) { database_files::deleteDatabase(name); }

SQLiteHelper::SQLiteHelper() {
  auto& store = openStore();
  const std::lock_guard lock(store.mutex);
  if (!store.database) throwNotInitialised();
  database_ = store.database;
}

bool SQLiteHelper::changePassword(std::string_view password) const {
  return !password.empty() && database_->changeKey(password);
}

Result<> SQLiteHelper::readValues(std::string_view table, const std::function<void(const NamedValues&)>& read) const {
  return database_->run([&](Connection& connection) { read(NamedValues(connection, table)); });
}

Result<> SQLiteHelper::writeValues(std::string_view table, const std::function<void(NamedValues&)>& write) const {
  return database_->runInTransaction([&](Connection& connection) {
    NamedValues values(connection, table);
    // If this throws, the commit is not reached and none of the values written so far are kept.
    write(values);
  });
}

}  // namespace tessaro::derarevi

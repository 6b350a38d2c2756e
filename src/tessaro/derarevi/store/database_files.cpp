#include "tessaro/derarevi/store/database_files.h"

#include <fmt/format.h>

#include "tessaro/derarevi/store/schema.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/device/files.h"

namespace tessaro::derarevi::database_files {
namespace {

std::int64_t queryNumber(const Connection& database, std::string_view sql) {
  auto row = database.query(sql);
  return row.step() ? row.integer(0) : 0;
}

bool hasTables(const Connection& database) { return queryNumber(database, "SELECT count(*) FROM sqlite_master;") > 0; }

Result<> createOrUpgrade(Connection& database, bool isNew, std::int64_t storedVersion) {
  try {
    return isNew ? schema::onCreate(database) : schema::onUpgrade(database, storedVersion);
  } catch (const StorageException& failure) {
    return failWith(failure.errorCode);
  }
}

/// The schema and its version change together or not at all.
Result<> bringUpToDate(Connection& database) {
  const bool isNew = !hasTables(database);
  const auto storedVersion = queryNumber(database, "PRAGMA user_version");
  if (!isNew && storedVersion >= kSchemaVersion) return {};

  StoreTransaction transaction(database);
  if (auto outcome = createOrUpgrade(database, isNew, storedVersion); !outcome) return outcome;
  database.execute(fmt::format("PRAGMA user_version={}", kSchemaVersion));
  transaction.commit();
  return {};
}

Result<Connection> getDatabase(std::string_view name, OptionalTextView key) {
  try {
    Connection database(getDatabasePath(name), key);
    if (auto outcome = bringUpToDate(database); !outcome) return fail(outcome.error());
    return database;
  } catch (const StorageException&) {
    return failWith(LibraryError::storeOpenFailed);
  }
}

Result<> exportEncrypted(Connection& plain, std::string_view key) {
  return catchStorageFailure([&] {
    plain.execute("ATTACH DATABASE ? AS encrypted KEY ?", {getDatabasePath(DatabaseNameEncrypted).string(), key});
    plain.execute("SELECT sqlcipher_export('encrypted')");
    plain.execute("DETACH DATABASE encrypted");
  });
}

/// The export does not carry the version, so the new file is then upgraded from version 0.
Result<> migratePlainTextDatabase(std::string_view key) {
  platform::console::write("Migrating database");
  // A file that only seemed to be there must not come into being, empty, and replace the encrypted one.
  // This is a probe of its own because the export needs a connection that may create files.
  const auto found = catchStorageFailure(
      [] { Connection(getDatabasePath(DatabaseName), std::nullopt, Connection::Mode::existingOnly).close(); });
  if (!found) return failWith(LibraryError::storeOpenFailed);
  auto plain = getDatabase(DatabaseName, std::nullopt);
  if (!plain) return fail(plain.error());

  deleteDatabase(DatabaseNameEncrypted);
  const auto exported = exportEncrypted(*plain, key);
  plain->close();
  if (exported) deleteDatabase(DatabaseName);
  // While the plain file is there, the next open would delete the encrypted one with all that was stored since.
  if (databaseExists(DatabaseName)) return failWith(LibraryError::storeMigrationFailed);
  return {};
}

/// If the file cannot be tried with the new key just now, the old one decides.
bool hasNewKey(std::string_view oldKey, std::string_view newKey) {
  const auto opens = testKey(newKey);
  return opens ? *opens : !testKey(oldKey).value_or(false);
}

}  // namespace

std::filesystem::path getDatabasePath(std::string_view name) { return platform::documentsFolder() / name; }

bool databaseExists(std::string_view name) {
  std::error_code ignored;
  return std::filesystem::status(getDatabasePath(name), ignored).type() != std::filesystem::file_type::not_found;
}

void deleteDatabase(std::string_view name) {
  std::error_code ignored;
  std::filesystem::remove(getDatabasePath(name), ignored);
}

Result<bool> testKey(std::string_view key) {
  try {
    hasTables(Connection(getDatabasePath(DatabaseNameEncrypted), key, Connection::Mode::existingOnly));
    return true;
  } catch (const StorageException& failure) {
    if (failure.isNotADatabase()) return false;
    return failWith(LibraryError::storeOpenFailed);
  }
}

Result<Connection> openDatabaseVersion(std::string_view key) {
  // SQLCipher takes an empty key for "do not encrypt".
  if (key.empty()) return failWith(LibraryError::storeOpenFailed);
  if (databaseExists(DatabaseName)) {
    if (auto migrated = migratePlainTextDatabase(key); !migrated) return fail(migrated.error());
  }
  return getDatabase(DatabaseNameEncrypted, key);
}

// A re-key that fails is reported as a success, and leaves the connection reading with one key and writing with the
// other. So the file is locked beforehand, tried afterwards, and opened anew with whichever key it has.
bool changeKey(Connection& database, std::string_view oldKey, std::string_view newKey) {
  const auto locked = catchStorageFailure([&] {
    StoreTransaction transaction(database);
    database.execute("PRAGMA locking_mode=EXCLUSIVE");
    transaction.commit();
  });
  if (!locked) return false;

  const auto rekeyed = catchStorageFailure([&] { database.rekey(newKey); });
  database.close();
  const bool changed = rekeyed && hasNewKey(oldKey, newKey);
  catchStorageFailure([&] {
    database =
        Connection(getDatabasePath(DatabaseNameEncrypted), changed ? newKey : oldKey, Connection::Mode::existingOnly);
  });
  return changed;
}

}  // namespace tessaro::derarevi::database_files

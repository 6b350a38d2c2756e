// Finding, opening, migrating and re-keying the store's files.
#pragma once

#include <filesystem>
#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/derarevi/store/connection.h"

namespace tessaro::derarevi::database_files {

std::filesystem::path getDatabasePath(std::string_view name);
/// A file that cannot even be looked for counts as present: it may hold unsent sales.
bool databaseExists(std::string_view name);
/// Failures are ignored.
void deleteDatabase(std::string_view name);

/// Whether the key decrypts the encrypted file; `storeOpenFailed` if that cannot be told.
[[nodiscard]] Result<bool> testKey(std::string_view key);

/// The encrypted database at the current schema version: created, migrated from the plain file or upgraded as needed.
[[nodiscard]] Result<Connection> openDatabaseVersion(std::string_view key);

/// On failure the file and the connection keep the old key.
[[nodiscard]] bool changeKey(Connection& database, std::string_view oldKey, std::string_view newKey);

}  // namespace tessaro::derarevi::database_files

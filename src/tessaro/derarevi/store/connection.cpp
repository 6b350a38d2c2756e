/*
 * Wraps SQLite handles in objects that free them, and turns error statuses into exceptions. A
 * connection opens and keys the file, then makes statements; a statement is prepared and bound in
 * its constructor, after which stepping moves through the rows and the column readers take values
 * from the current one. A transaction object rolls back on destruction unless its commit took
 * effect.
 */
#include "tessaro/derarevi/store/connection.h"

// Declares the keying functions.
#define SQLITE_HAS_CODEC
#include <sqlite3.h>

#include "tessaro/core/text.h"

namespace tessaro::derarevi {
namespace {

// SQLite reads a null pointer as NULL, and an empty view may hold one.
int bindValue(sqlite3_stmt* statement, int index, OptionalTextView text) {
  if (!text) return sqlite3_bind_null(statement, index);
  const char* characters = text->empty() ? "" : text->data();
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  return sqlite3_bind_text64(statement, index, characters, text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bindValue(sqlite3_stmt* statement, int index, ByteView bytes) {
  // A null pointer would bind NULL, so an empty value is bound as a blob of length 0.
  if (bytes.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
  return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

int bindValue(sqlite3_stmt* statement, int index, std::int64_t number) {
  return sqlite3_bind_int64(statement, index, number);
}

}  // namespace

StorageException::StorageException(LibraryError errorCode, int sqliteErrorCode)
    : Exception(StorageExceptionName, ""), errorCode(errorCode), sqliteErrorCode(sqliteErrorCode) {}

// A wrong key shows up this way too: keying itself succeeds, and the first read then does not
// recognise the file.
bool StorageException::isNotADatabase() const { return sqliteErrorCode == SQLITE_NOTADB; }

// The quotes are part of the result: it's becomes 'it''s', while absent text becomes the bare word
// NULL.
std::string sqlEscapeString(OptionalTextView text) { return text ? "'" + replaceAll(*text, "'", "''") + "'" : "NULL"; }

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Statement::Statement(sqlite3* database, std::string_view sql, SqlValues values, LibraryError failure)
    : failure_(failure) {
  if (!database) throw StorageException(failure_, SQLITE_MISUSE);
  sqlite3_stmt* statement = nullptr;
  // Prepares only the first statement in the text. On failure SQLite leaves the handle null, so
  // throwing before it has an owner loses nothing.
  check(sqlite3_prepare_v2(database, sql.data(), static_cast<int>(sql.size()), &statement, nullptr));
  statement_.reset(statement);
  int index = 0;
  for (const SqlValue& value : values) {
    // SQLite counts parameters from 1, hence the increment before use. If a bind fails, the member
    // already owns the statement and finalizes it.
    check(std::visit([&](auto held) { return bindValue(statement, ++index, held); }, value));
  }
}

void Statement::check(int status) const {
  if (status != SQLITE_OK) throw StorageException(failure_, status);
}

bool Statement::step() {
  const int status = sqlite3_step(statement_.get());
  if (status != SQLITE_ROW && status != SQLITE_DONE) throw StorageException(failure_, status);
  return status == SQLITE_ROW;
}

OptionalText Statement::text(int column) const {
  // Called before the length is asked for, because it may convert the value to UTF-8 and so change
  // the byte count.
  const unsigned char* characters = sqlite3_column_text(statement_.get(), column);
  if (!characters) return std::nullopt;
  return toText({characters, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column))});
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

std::optional<Bytes> Statement::blob(int column) const {
  // The type is tested because SQLite returns a null pointer for an empty blob as well as for
  // NULL.
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.get(), column));
  return Bytes(bytes, bytes + sqlite3_column_bytes(statement_.get(), column));
}

// Unlike sqlite3_close, this accepts statements that are still open and puts off the closing until
// the last is finalized.
void Connection::Closer::operator()(sqlite3* database) const { sqlite3_close_v2(database); }

Connection::Connection(const std::filesystem::path& path, OptionalTextView key, Mode mode) {
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (mode == Mode::createIfMissing ? SQLITE_OPEN_CREATE : 0);
  sqlite3* database = nullptr;
  int status = sqlite3_open_v2(path.c_str(), &database, flags, nullptr);
  // Owned before the status is checked, since a failed open usually still yields a handle that
  // must be closed.
  database_.reset(database);
  // Keying must come before the first read or write of the file.
  if (status == SQLITE_OK && key) status = sqlite3_key(database, key->data(), static_cast<int>(key->size()));
  if (status != SQLITE_OK) throw StorageException(LibraryError::storeOpenFailed, status);
  // Replacing a file larger than the cache would otherwise encrypt and write each of its pages twice.
  execute("PRAGMA cache_spill=OFF");
}

Statement Connection::query(std::string_view sql, SqlValues values) const {
  return {database_.get(), sql, values, LibraryError::storeReadFailed};
}

void Connection::execute(std::string_view sql, SqlValues values) {
  Statement statement(database_.get(), sql, values, LibraryError::storeWriteFailed);
  while (statement.step()) continue;
}

// Autocommit is off from BEGIN until the transaction ends. SQLite also turns it back on when it
// rolls back by itself after some errors.
bool Connection::isInTransaction() const { return database_ && sqlite3_get_autocommit(database_.get()) == 0; }

std::string Connection::errorMessage() const { return sqlite3_errmsg(database_.get()); }

void Connection::rekey(std::string_view key) {
  const int status = sqlite3_rekey(database_.get(), key.data(), static_cast<int>(key.size()));
  if (status != SQLITE_OK) throw StorageException(LibraryError::storeWriteFailed, status);
}

StoreTransaction::StoreTransaction(Connection& connection) : connection_(connection) {
  connection_.execute("BEGIN EXCLUSIVE");
}

StoreTransaction::~StoreTransaction() {
  // The wrapper is needed because an exception that leaves a destructor ends the program.
  if (connection_.isInTransaction()) catchStorageFailure([this] { connection_.execute("ROLLBACK"); });
}

void StoreTransaction::commit() { connection_.execute("COMMIT"); }

}  // namespace tessaro::derarevi

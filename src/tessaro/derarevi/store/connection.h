// SQLCipher connections, statements and transactions. They have no lock of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "tessaro/core/bytes.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/optional_text.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessaro::derarevi {

inline constexpr std::string_view StorageExceptionName = "DeraReviMobileStorageException";

/// How a failure of SQLite travels inside the store. `catchStorageFailure` makes it an error where it leaves.
struct StorageException : Exception {
  StorageException(LibraryError errorCode, int sqliteErrorCode);

  /// The file cannot be decrypted with the key that was given, or is no database at all.
  bool isNotADatabase() const;

  LibraryError errorCode;
  int sqliteErrorCode;
};

template <typename Action>
auto catchStorageFailure(Action&& action) -> Result<std::invoke_result_t<Action>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Action>>) {
      action();
      return {};
    } else {
      return action();
    }
  } catch (const StorageException& failure) {
    return failWith(failure.errorCode);
  }
}

/// The text as an SQL literal, or NULL. For table names, which cannot be bound.
std::string sqlEscapeString(OptionalTextView text);

/// Values for a statement's parameters, in order.
using SqlValue = std::variant<OptionalTextView, std::int64_t, ByteView>;
using SqlValues = std::initializer_list<SqlValue>;

class Statement {
 public:
  /// Moves to the next row; false after the last.
  bool step();

  OptionalText text(int column) const;
  std::int64_t integer(int column) const;
  std::optional<Bytes> blob(int column) const;

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };

  Statement(sqlite3* database, std::string_view sql, SqlValues values, LibraryError failure);
  void check(int status) const;

  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  LibraryError failure_;
};

/// Every failure, and any use of a closed connection, throws a `StorageException`.
class Connection {
 public:
  enum class Mode { createIfMissing, existingOnly };

  Connection() = default;
  /// Without a key the file is a plain one. A wrong key shows only at the first read.
  Connection(const std::filesystem::path& path, OptionalTextView key, Mode mode = Mode::createIfMissing);

  void close() { database_.reset(); }

  /// Fails with `storeReadFailed`, also while stepping.
  Statement query(std::string_view sql, SqlValues values = {}) const;
  /// Runs the statement to its end. Fails with `storeWriteFailed`.
  void execute(std::string_view sql, SqlValues values = {});

  /// False also when an error made SQLite roll back by itself.
  bool isInTransaction() const;
  /// SQLite's words for the last failure.
  std::string errorMessage() const;
  /// SQLCipher does not say whether this worked: the caller must try the file with the new key.
  void rekey(std::string_view key);

 private:
  struct Closer {
    void operator()(sqlite3* database) const;
  };

  std::unique_ptr<sqlite3, Closer> database_;
};

/// Locks the file against all other connections, and rolls back unless it is committed.
class StoreTransaction {
 public:
  explicit StoreTransaction(Connection& connection);
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;
  ~StoreTransaction();

  void commit();

 private:
  Connection& connection_;
};

}  // namespace tessaro::derarevi

// The open store's connection together with its lock. Only `SQLiteHelper` uses this.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "tessaro/derarevi/store/connection.h"

namespace tessaro::derarevi {

class SharedDatabase {
 public:
  SharedDatabase(Connection connection, std::string_view key) : connection_(std::move(connection)), key_(key) {}

  /// Calls `action(connection)` under the lock, and gives its outcome or its storage failure.
  template <typename Action>
  auto run(Action&& action) {
    const std::lock_guard lock(mutex_);
    return catchStorageFailure([&] { return action(connection_); });
  }

  /// The lock is held from beginning to end, or a rollback could undo another thread's record.
  template <typename Action>
  Result<> runInTransaction(Action&& action) {
    return run([&](Connection& connection) {
      StoreTransaction transaction(connection);
      action(connection);
      transaction.commit();
    });
  }

  [[nodiscard]] Result<> execute(std::string_view sql, SqlValues values);
  [[nodiscard]] bool changeKey(std::string_view key);
  void close();

 private:
  std::mutex mutex_;
  Connection connection_;
  std::string key_;
};

}  // namespace tessaro::derarevi

/*
 * Serialises single statements, key changes and closing on one mutex; the key kept here is
 * replaced only after the file has accepted the new one, so the two stay in step.
 */
#include "tessaro/derarevi/store/shared_database.h"

#include "tessaro/derarevi/store/database_files.h"

namespace tessaro::derarevi {

Result<> SharedDatabase::execute(std::string_view sql, SqlValues values) {
  return run([&](Connection& connection) { connection.execute(sql, values); });
}

bool SharedDatabase::changeKey(std::string_view key) {
  const std::lock_guard lock(mutex_);
  if (!database_files::changeKey(connection_, key_, key)) return false;
  key_ = key;
  return true;
}

void SharedDatabase::close() {
  const std::lock_guard lock(mutex_);
  connection_.close();
  key_.clear();
}

}  // namespace tessaro::derarevi

// The store's operations on PIN pad files.
#include <fmt/format.h>

#include "tessaro/derarevi/store/shared_database.h"
#include "tessaro/derarevi/store/sqlite_helper.h"

namespace tessaro::derarevi {
namespace {

// Looks up one column of a file's row. The column name becomes part of the SQL text, so pass only
// fixed names; everything else is bound as a value.
Statement queryFile(const Connection& connection, std::string_view column, std::string_view identifier,
                    OptionalTextView version, std::string_view fileCategory, std::string_view pinPadType) {
  // `?4` appears twice but is bound once. With no version it is NULL, the first half is true and
  // any version matches; with version "2" only rows holding "2" do. The values follow the
  // parameter numbers, so the PIN pad type comes before the category, unlike in the function's
  // arguments.
  return connection.query(fmt::format("SELECT {} FROM files WHERE identifier=?1 AND pinPadType=?2 AND fileCategory=?3 "
                                      "AND (?4 IS NULL OR version=?4);",
                                      column),
                          {identifier, pinPadType, fileCategory, version});
}

// Maps the chosen column to the version. Two rows with the same key give one entry, and the row
// read last wins; as the query sets no order, which one that is must not be relied on.
std::optional<SQLiteHelper::Versions> versionsBy(const Connection& connection, std::string_view column,
                                                 std::string_view fileCategory, std::string_view pinPadType) {
  auto rows =
      connection.query(fmt::format("SELECT {},version FROM files WHERE fileCategory=? AND pinPadType=?;", column),
                       {fileCategory, pinPadType});
  SQLiteHelper::Versions versions;
  while (rows.step()) {
    // A row without a key, such as a file with no filename, is left out, while a missing version
    // is kept as empty text.
    if (const auto key = rows.text(0)) versions[*key] = rows.text(1).value_or("");
  }
  if (versions.empty()) return std::nullopt;
  return versions;
}

// Neither PIN pad type nor version takes part, so the row goes whichever pad it was for.
void deleteRow(Connection& connection, std::string_view identifier, std::string_view fileCategory) {
  connection.execute("DELETE FROM files WHERE identifier=? AND fileCategory=?;", {identifier, fileCategory});
}

void insertRow(Connection& connection, const PinPadFile& file) {
  connection.execute(
      "INSERT INTO files (identifier,version,data,filename,fileCategory,pinPadType) VALUES (?,?,?,?,?,?);",
      {file.identifier, file.version, ByteView(file.data), file.filename, file.fileCategory, file.pinPadType});
}

}  // namespace

Result<std::optional<Bytes>> SQLiteHelper::selectData(std::string_view identifier, OptionalTextView version,
                                                      std::string_view fileCategory,
                                                      std::string_view pinPadType) const {
  return database_->run([&](Connection& connection) {
    auto row = queryFile(connection, "data", identifier, version, fileCategory, pinPadType);
    // Nothing is returned both when no row matches and when the row's column is NULL; callers
    // cannot tell the two apart.
    return row.step() ? row.blob(0) : std::nullopt;
  });
}

Result<OptionalText> SQLiteHelper::selectFilename(std::string_view identifier, OptionalTextView version,
                                                  std::string_view fileCategory, std::string_view pinPadType) const {
  return database_->run([&](Connection& connection) {
    auto row = queryFile(connection, "filename", identifier, version, fileCategory, pinPadType);
    return row.step() ? row.text(0) : std::nullopt;
  });
}

Result<std::optional<SQLiteHelper::Versions>> SQLiteHelper::selectIdentifierVersionsFileCategory(
    std::string_view fileCategory, std::string_view pinPadType) const {
  return database_->run(
      [&](Connection& connection) { return versionsBy(connection, "identifier", fileCategory, pinPadType); });
}

Result<std::optional<SQLiteHelper::Versions>> SQLiteHelper::selectFileNameVersionsFileCategory(
    std::string_view fileCategory, std::string_view pinPadType) const {
  return database_->run(
      [&](Connection& connection) { return versionsBy(connection, "filename", fileCategory, pinPadType); });
}

Result<bool> SQLiteHelper::fileExists(std::string_view identifier, std::string_view fileCategory) const {
  return database_->run([&](Connection& connection) {
    return connection.query("SELECT 1 FROM files WHERE identifier=? AND fileCategory=?;", {identifier, fileCategory})
        .step();
  });
}

Result<> SQLiteHelper::deleteFile(std::string_view identifier, std::string_view fileCategory) const {
  return database_->run([&](Connection& connection) { deleteRow(connection, identifier, fileCategory); });
}

Result<> SQLiteHelper::insertFile(const PinPadFile& file) const {
  return database_->run([&](Connection& connection) { insertRow(connection, file); });
}

// Identifier, category and PIN pad type select the row and are not changed themselves. SQLite does
// not count an UPDATE that matches no row as an error, so this does not insert a file that is
// absent.
Result<> SQLiteHelper::updateFile(const PinPadFile& file) const {
  return database_->execute(
      "UPDATE files SET filename=?,version=?,data=? WHERE identifier=? AND fileCategory=? AND pinPadType=?;",
      {file.filename, file.version, ByteView(file.data), file.identifier, file.fileCategory, file.pinPadType});
}

// The delete ignores the PIN pad type, so the new file also displaces one stored for another type
// under the same identifier and category. A row under another category is not removed first.
Result<> SQLiteHelper::replaceFile(const PinPadFile& file) const {
  return database_->runInTransaction([&](Connection& connection) {
    deleteRow(connection, file.identifier, file.fileCategory);
    insertRow(connection, file);
  });
}

}  // namespace tessaro::derarevi

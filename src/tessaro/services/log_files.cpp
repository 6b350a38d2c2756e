/*
 * Keeps a text log in a folder under the documents folder, on top of a set of small file helpers.
 * `putlog` appends to the current file, or has `beginLog` start one when there is no name yet or
 * the file is gone. The name is shared by all threads and guarded by one mutex, which is held
 * through the file work so that `deleteAll` cannot run between the check and the write.
 */
#include "tessaro/services/log_files.h"

#include <algorithm>
#include <mutex>

#include "tessaro/core/utf8.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/time/date.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogFolder = "logs";

struct CurrentLog {
  std::mutex mutex;
  std::optional<std::string> name;
};

CurrentLog& currentLog() {
  // Never destroyed, so a thread that still logs while the program's statics are torn down finds a
  // valid mutex.
  static auto& instance = *new CurrentLog;
  return instance;
}

fs::path pathOf(std::string_view folder, std::string_view name) {
  return FileControl::getDocumentDir() / folder / name;
}

bool fileExists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

/// The name of the file, if it could be made.
std::optional<std::string> beginLog(std::string_view firstLine) {
  FileControl::createDir(kLogFolder);
  // UTC with the year first makes the sorted names of `getfileList` run in time order too.
  std::string name = platform::formatDate(platform::wallTime(), "yyyy-MM-dd HH:mm:ss Z", platform::Zone::utc) + ".txt";
  platform::console::write(name);
  // A run that began in the same second has the same name, and keeps its lines.
  const bool written = fileExists(pathOf(kLogFolder, name)) ? FileControl::appendContent(firstLine, kLogFolder, name)
                                                            : FileControl::writeFile(firstLine, kLogFolder, name);
  // Without a name the next `putlog` tries again to begin a file; the text given here is lost.
  if (!written) return std::nullopt;
  return name;
}

}  // namespace

namespace LogfileController {

void putlog(std::string_view line) {
  CurrentLog& log = currentLog();
  const std::lock_guard lock(log.mutex);
  // The file may have been removed from outside, for instance by another process that cleared the folder.
  if (log.name && fileExists(pathOf(kLogFolder, *log.name))) {
    FileControl::appendContent(line, kLogFolder, *log.name);
  } else {
    log.name = beginLog(line);
  }
}

void deleteAll() {
  CurrentLog& log = currentLog();
  const std::lock_guard lock(log.mutex);
  for (const std::string& name : FileControl::getfileList(kLogFolder)) FileControl::deleteFile(kLogFolder, name);
  // Forgets the name even if its file could not be deleted, so the next line goes through
  // `beginLog`.
  log.name.reset();
}

}  // namespace LogfileController

namespace FileControl {

fs::path getDocumentDir() { return platform::documentsFolder(); }

bool createDir(std::string_view folder) {
  std::error_code error;
  fs::create_directories(getDocumentDir() / folder, error);
  platform::console::write(error ? "Directory Created Failed" : "Directory Created success");
  return !error;
}

std::vector<std::string> getfileList(std::string_view folder) {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened gives the end iterator at once. A failed step becomes the end
  // too, and the names found until then are returned.
  for (fs::directory_iterator entry(getDocumentDir() / folder, error), end; entry != end; entry.increment(error)) {
    names.push_back(entry->path().filename());
  }
  std::ranges::sort(names);
  return names;
}

bool createFile(std::string_view folder, std::string_view name) { return writeFile("", folder, name); }

bool writeFile(std::string_view text, std::string_view folder, std::string_view name) {
  return platform::writeFile(pathOf(folder, name), asBytes(text)).has_value();
}

std::optional<std::string> readFile(std::string_view folder, std::string_view name) {
  const auto contents = platform::readFile(pathOf(folder, name));
  return contents ? utf8::fromBytes(*contents) : std::nullopt;
}

bool appendContent(std::string_view text, std::string_view folder, std::string_view name) {
  const fs::path path = pathOf(folder, name);
  // The separator goes first, so adding "b" to a file that holds "a" gives "a", CR LF, "b".
  const bool appended = fileExists(path) && platform::appendToFile(path, asBytes("\r\n" + std::string(text)));
  platform::console::write(appended ? "AppendSuccess" : "AppendFiled");
  return appended;
}

bool deleteFile(std::string_view folder, std::string_view name) {
  std::error_code error;
  // On an error `remove_all` returns the largest value of its type, which is above zero, so
  // `error` must be looked at as well. A missing file gives 0 and thus false; a folder goes with
  // all its contents.
  return platform::isPlainFileName(name) && fs::remove_all(pathOf(folder, name), error) > 0 && !error;
}

}  // namespace FileControl
}  // namespace tessaro

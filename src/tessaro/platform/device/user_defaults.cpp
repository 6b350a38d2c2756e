/*
 * Holds the settings in memory as one map and writes the whole map to its file on each change.
 * Both calls work inside the guard and first run load(), which reads the file only when its path
 * has changed.
 */
#include "tessaro/platform/device/user_defaults.h"

#include "tessaro/core/guarded.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/documents/archive.h"

namespace tessaro::platform::UserDefaults {
namespace {

struct Store {
  std::filesystem::path file;
  Value values;

  /// Follows the documents folder when the host moves it. A missing or damaged file holds nothing.
  void load() {
    const std::filesystem::path current = documentsFolder() / ".user-defaults";
    // At first `file` is empty and so differs, which causes the first read.
    if (current == file) return;
    file = current;
    values = unarchive(readFile(file).value_or(Bytes{})).value_or(Value{});
  }
};

Guarded<Store>& store() {
  static auto& instance = *new Guarded<Store>;
  return instance;
}

}  // namespace

Value get(std::string_view key) {
  return store().with([key](Store& defaults) {
    defaults.load();
    return defaults.values[key];
  });
}

Result<> set(std::string_view key, Value value) {
  return store().with([&](Store& defaults) {
    defaults.load();
    if (value.isNull()) {
      defaults.values.erase(key);
    } else {
      defaults.values.set(key, std::move(value));
    }
    // Since the whole map is written, a later success also saves values whose own write had
    // failed.
    return writeFile(defaults.file, archive(defaults.values));
  });
}

}  // namespace tessaro::platform::UserDefaults

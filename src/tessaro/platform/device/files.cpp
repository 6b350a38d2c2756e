/*
 * Keeps the application's folder paths in one guarded record and reads, replaces and extends whole
 * files through POSIX descriptors. The folder functions copy a path out of the record or put a new
 * one in. File functions hold their descriptor in an `OpenFile`, which closes it on return. When a
 * system call fails, its `errno` has to survive until `systemFailure` turns it into an error.
 */
#include "tessaro/platform/device/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "tessaro/core/guarded.h"

namespace tessaro::platform {
namespace {

namespace fs = std::filesystem;

struct Folders {
  fs::path documents;
  fs::path temporary;
  fs::path resources;
};

fs::path userDataFolder() {
  // An empty variable counts as unset. With HOME=/home/u the result is /home/u/.local/share;
  // without HOME it is relative to the working directory.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') return data;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : ".") / ".local/share";
}

Folders defaultFolders() {
  // The overloads with an error code do not throw for a failed lookup; the path is then empty.
  std::error_code ignored;
  return {.documents = userDataFolder() / "tessaro",
          .temporary = fs::temp_directory_path(ignored),
          .resources = fs::read_symlink("/proc/self/exe", ignored).parent_path()};
}

Guarded<Folders>& folders() {
  static auto& instance = *new Guarded<Folders>(defaultFolders());
  return instance;
}

// The member pointer picks the folder, and the path is copied while the guard is held.
fs::path folder(fs::path Folders::*which) {
  return folders().with([which](const Folders& all) { return all.*which; });
}

void setFolder(fs::path Folders::*which, fs::path path) {
  folders().with([&](Folders& all) { all.*which = std::move(path); });
}

/// The failure that `errno` describes.
tl::unexpected<Error> systemFailure(const fs::path& path) {
  // Read before anything else, since formatting the message may change `errno`.
  const int code = errno;
  return fail(kFileErrorDomain, code, fmt::format("{}: {}", path.string(), std::generic_category().message(code)));
}

// Sole owner of a descriptor, negative if opening failed. It cannot be copied, as a second close
// could hit a descriptor that had since been reused.
class OpenFile {
 public:
  explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (isOpen()) close(descriptor_);
  }

  bool isOpen() const { return descriptor_ >= 0; }
  bool sync() const { return fsync(descriptor_) == 0; }

  // Reads until a count of 0 marks the end; an interrupted read is repeated. A file of 40000 bytes
  // may arrive as 16384, 16384 and 7232. After a failure `contents` keeps what came before it.
  bool readAll(Bytes& contents) const {
    std::array<std::uint8_t, 16384> buffer{};
    while (true) {
      const ssize_t count = read(descriptor_, buffer.data(), buffer.size());
      if (count == 0) return true;
      if (count < 0 && errno != EINTR) return false;
      if (count > 0) append(contents, ByteView(buffer).first(static_cast<std::size_t>(count)));
    }
  }

  bool writeAll(ByteView contents) const {
    while (!contents.empty()) {
      // The system may take only part: if 4 of 10 bytes go out, the next round offers the other 6.
      const ssize_t count = write(descriptor_, contents.data(), contents.size());
      if (count < 0 && errno != EINTR) return false;
      if (count > 0) contents = contents.subspan(static_cast<std::size_t>(count));
    }
    return true;
  }

 private:
  int descriptor_;
};

}  // namespace

fs::path documentsFolder() {
  fs::path documents = folder(&Folders::documents);
  // Whoever uses the folder meets, and reports, a failure to create it.
  std::error_code ignored;
  // True only if the folder was newly created, so the permissions of an existing one stay as they
  // are.
  if (fs::create_directories(documents, ignored)) fs::permissions(documents, fs::perms::owner_all, ignored);
  return documents;
}

void setDocumentsFolder(fs::path folder) { setFolder(&Folders::documents, std::move(folder)); }

fs::path temporaryFolder() { return folder(&Folders::temporary); }

void setTemporaryFolder(fs::path folder) { setFolder(&Folders::temporary, std::move(folder)); }

fs::path resourceFolder() { return folder(&Folders::resources); }

void setResourceFolder(fs::path folder) { setFolder(&Folders::resources, std::move(folder)); }

std::optional<fs::path> findResource(std::string_view name) {
  fs::path path = resourceFolder() / name;
  std::error_code ignored;
  if (!fs::is_regular_file(path, ignored)) return std::nullopt;
  return path;
}

std::optional<Bytes> readResource(std::string_view name) {
  auto contents = readFile(resourceFolder() / name);
  if (!contents) return std::nullopt;
  return std::move(*contents);
}

bool isPlainFileName(std::string_view name) {
  // The explicit length 2 makes the NUL part of the search set; otherwise the literal would end at
  // the slash.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\0", 0, 2) == std::string_view::npos;
}

Result<Bytes> readFile(const fs::path& path) {
  const OpenFile file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  Bytes contents;
  if (!file.isOpen() || !file.readAll(contents)) return systemFailure(path);
  return contents;
}

Result<> writeFile(const fs::path& path, ByteView contents) {
  // The draft lies beside the target because rename cannot cross file systems.
  std::string draft = (path.parent_path() / ".draft-XXXXXX").string();
  const OpenFile file(mkostemp(draft.data(), O_CLOEXEC));
  if (!file.isOpen()) return systemFailure(path);
  // Synced before the rename, so that the name does not come to stand for data that has not
  // reached the disk. The first step to fail stops the chain and leaves its `errno`.
  if (file.writeAll(contents) && file.sync() && rename(draft.c_str(), path.c_str()) == 0) return {};
  // Taken before unlink, which may overwrite `errno`.
  auto failure = systemFailure(path);
  unlink(draft.c_str());
  return failure;
}

Result<> appendToFile(const fs::path& path, ByteView contents) {
  // O_APPEND puts each write at the current end of the file. The mode applies only when the file
  // is created.
  const OpenFile file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!file.isOpen() || !file.writeAll(contents)) return systemFailure(path);
  return {};
}

}  // namespace tessaro::platform

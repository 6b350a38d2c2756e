// The application's folders, and whole-file reading and writing.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/core/error.h"

namespace tessaro::platform {

/// The code of a file error is the system's `errno`.
inline constexpr std::string_view kFileErrorDomain = "FileError";

/// Where the libraries keep their stores and logs. By default "tessaro" in the user's data folder
/// ($XDG_DATA_HOME, or ~/.local/share). It is created, for its owner only, when asked for.
std::filesystem::path documentsFolder();
void setDocumentsFolder(std::filesystem::path folder);

/// By default the system's.
std::filesystem::path temporaryFolder();
void setTemporaryFolder(std::filesystem::path folder);

/// Where the application ships keys, certificates and configuration files. By default the program's own folder.
std::filesystem::path resourceFolder();
void setResourceFolder(std::filesystem::path folder);
/// The path of a file in the resource folder, or nothing if it is not there.
std::optional<std::filesystem::path> findResource(std::string_view name);
std::optional<Bytes> readResource(std::string_view name);

/// Whether a name from outside stays inside the folder it is joined to: not empty, "." or "..", no "/" and no NUL.
bool isPlainFileName(std::string_view name);

[[nodiscard]] Result<Bytes> readFile(const std::filesystem::path& path);
/// Replaces the file in one step, so that a crash leaves the old contents or the new. New files are the owner's only.
[[nodiscard]] Result<> writeFile(const std::filesystem::path& path, ByteView contents);
/// Creates the file if need be.
[[nodiscard]] Result<> appendToFile(const std::filesystem::path& path, ByteView contents);

}  // namespace tessaro::platform

// The log file of this run, and the file operations that it is kept with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

/// Any thread may use it. A failure never reaches the caller.
namespace LogfileController {

/// The first line of a run, or after `deleteAll`, begins a file in "logs" that is named after the time. Lines are
/// separated by CR LF.
void putlog(std::string_view line);
/// Empties the folder, earlier runs' files included.
void deleteAll();

}  // namespace LogfileController

/// `folder` is a name under the documents folder.
namespace FileControl {

std::filesystem::path getDocumentDir();
bool createDir(std::string_view folder);
/// Sorted; empty if the folder cannot be read.
std::vector<std::string> getfileList(std::string_view folder);
bool createFile(std::string_view folder, std::string_view name);
/// Replaces the file in one step.
bool writeFile(std::string_view text, std::string_view folder, std::string_view name);
/// Nothing for a file that cannot be read or is not UTF-8.
std::optional<std::string> readFile(std::string_view folder, std::string_view name);
/// Adds CR LF and the text to a file that exists.
bool appendContent(std::string_view text, std::string_view folder, std::string_view name);
bool deleteFile(std::string_view folder, std::string_view name);

}  // namespace FileControl
}  // namespace tessaro

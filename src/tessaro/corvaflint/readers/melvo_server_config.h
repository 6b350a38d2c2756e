// The gateway's list of current software and configuration files for the Bluetooth reader.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/value.h"

namespace tessaro::corvaflint {

inline constexpr std::string_view kMelvoConfigOS = "os";
inline constexpr std::string_view kMelvoConfigMPI = "mpi";
inline constexpr std::string_view kMelvoConfig = "config";
inline constexpr std::string_view kMelvoConfigFileVersion = "version";
inline constexpr std::string_view kMelvoConfigFiles = "files";

using Urls = std::vector<std::string>;
/// From "os", "mpi" or a configuration file's name to the version that the reader has.
using MelvoVersions = std::map<std::string, std::string>;

struct CFTMelvoConfigFile {
  enum class Type { os = 1, mpi = 2, configuration = 3 };

  std::string description() const { return fileName + " - " + fileVersion.value_or("(null)"); }

  Type configType = Type::configuration;
  std::string fileName;
  std::optional<std::string> fileVersion;
  std::optional<Urls> files;
};

struct CFTMelvoServerConfig {
  void parseServerResponse(const Value& reply);
  /// Nothing if the reader is up to date; empty if its software differs but no file is listed for it.
  std::optional<Urls> updatesRequiredWithMelvoConfig(const MelvoVersions& versions) const;
  /// The files for a configuration that is listed with another version.
  std::optional<Urls> containsConfigFile(std::string_view name, std::string_view version) const;

  std::optional<std::string> osVersion() const { return osConfig ? osConfig->fileVersion : std::nullopt; }
  std::optional<std::string> mpiVersion() const { return mpiConfig ? mpiConfig->fileVersion : std::nullopt; }

  std::optional<CFTMelvoConfigFile> osConfig;
  std::optional<CFTMelvoConfigFile> mpiConfig;
  /// Sorted by name.
  std::optional<std::vector<CFTMelvoConfigFile>> configFiles;
};

}  // namespace tessaro::corvaflint

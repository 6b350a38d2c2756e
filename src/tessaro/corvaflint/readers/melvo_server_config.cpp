/*
 * Reads a server reply into osConfig, mpiConfig and configFiles, then compares them with a set of
 * named versions to collect the files for those that differ. parseServerResponse has to run first,
 * as the comparison works on what it stored.
 */
#include "tessaro/corvaflint/readers/melvo_server_config.h"

#include <algorithm>

namespace tessaro::corvaflint {
namespace {

using Type = CFTMelvoConfigFile::Type;

CFTMelvoConfigFile readEntry(Type type, std::string_view name, const Value& entry) {
  CFTMelvoConfigFile file{type, std::string(name), entry[kMelvoConfigFileVersion].text()};
  // An entry without a list keeps files unset, while an empty list gives an empty one;
  // containsConfigFile passes that difference on. Locations that are not text are dropped.
  if (const auto* locations = entry[kMelvoConfigFiles].list()) {
    file.files.emplace();
    for (const Value& location : *locations) {
      if (const auto url = location.text()) file.files->push_back(*url);
    }
  }
  return file;
}

Urls filesOf(const std::optional<CFTMelvoConfigFile>& entry) { return entry ? entry->files.value_or(Urls()) : Urls(); }

}  // namespace

void CFTMelvoServerConfig::parseServerResponse(const Value& reply) {
  // An entry that is absent or not a map leaves the value from an earlier reply in place.
  if (const Value& entry = reply[kMelvoConfigOS]; entry.map()) osConfig = readEntry(Type::os, kMelvoConfigOS, entry);
  if (const Value& entry = reply[kMelvoConfigMPI]; entry.map())
    mpiConfig = readEntry(Type::mpi, kMelvoConfigMPI, entry);
  if (const auto* entries = reply[kMelvoConfig].map()) {
    // Starts a fresh list, so a second reply replaces the earlier configuration files and does not
    // add to them.
    configFiles.emplace();
    for (const auto& [name, entry] : *entries) configFiles->push_back(readEntry(Type::configuration, name, entry));
  }
}

std::optional<Urls> CFTMelvoServerConfig::updatesRequiredWithMelvoConfig(const MelvoVersions& versions) const {
  const auto filesFor = [this](const std::string& name, const std::string& version) -> std::optional<Urls> {
    // If the version matches, the name falls through to the lookup in configFiles. A differing one
    // yields a list even when the entry has no files, because filesOf turns that into an empty
    // list.
    if (name == kMelvoConfigOS && version != osVersion()) return filesOf(osConfig);
    if (name == kMelvoConfigMPI && version != mpiVersion()) return filesOf(mpiConfig);
    return containsConfigFile(name, version);
  };
  std::optional<Urls> required;
  for (const auto& [name, version] : versions) {
    const auto files = filesFor(name, version);
    if (!files) continue;
    // The result exists from the first difference on: nullopt means nothing differed, and an empty
    // list means something did but named no files.
    if (!required) required.emplace();
    required->insert(required->end(), files->begin(), files->end());
  }
  return required;
}

std::optional<Urls> CFTMelvoServerConfig::containsConfigFile(std::string_view name, std::string_view version) const {
  if (!configFiles) return std::nullopt;
  const auto entry = std::ranges::find(*configFiles, name, &CFTMelvoConfigFile::fileName);
  // An unknown name and an equal version both give nullopt. Version 1 against a stored 2 gives
  // that entry's files.
  return entry != configFiles->end() && entry->fileVersion != version ? entry->files : std::nullopt;
}

}  // namespace tessaro::corvaflint

// Which devices, software versions and files point-to-point encryption allows, for each PIN pad model.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi {

struct P2PEDeviceConfigurationFile {
  std::string name;
  std::string version;
  std::string hashValue;
  std::string hashType;

  bool operator==(const P2PEDeviceConfigurationFile&) const = default;
};

/// The queries that give a list give nothing, rather than an empty one, if the device has no files at all.
struct P2PEDeviceConfiguration {
  using Files = std::vector<P2PEDeviceConfigurationFile>;
  using Names = std::vector<std::string>;

  /// The version marked as preferred, or else the last one listed.
  OptionalText getPreferredFileVersion(std::string_view filename) const;
  std::optional<Files> getConfigurationFiles(std::string_view filename, std::string_view hashType) const;
  std::optional<Names> getConfigurationFilenames(std::string_view hashType) const;
  /// A name comes out once for each pairing. Nothing for no names.
  std::optional<Names> getCommonConfigurationFilenames(std::span<const std::string> filenames,
                                                       std::string_view hashType) const;

  std::string device;  ///< The make.
  std::string model;
  Names serialNumbers;
  Names paymentApplications;
  Names firmware;
  Files configurationFiles;
  std::map<std::string, std::string, std::less<>> preferredFiles;
  OptionalText preferredPaymentApplication;
  OptionalText preferredFirmware;
};

/// Make and model are compared exactly. For a pair that is not configured every query gives nothing.
class P2PEConfiguration {
 public:
  using Files = P2PEDeviceConfiguration::Files;
  using Names = P2PEDeviceConfiguration::Names;

  /// Nothing for a document that is not well-formed.
  static std::optional<P2PEConfiguration> buildInstance(std::string_view document);

  const std::vector<P2PEDeviceConfiguration>& deviceConfigurations() const { return devices_; }
  const P2PEDeviceConfiguration* getDeviceConfig(OptionalTextView device, OptionalTextView model) const;

  // These three give nothing in place of an empty list.
  std::optional<Names> getDeviceWhitelist(OptionalTextView device, OptionalTextView model) const;
  std::optional<Names> getSupportedPaymentApplicationsForDevice(OptionalTextView device, OptionalTextView model) const;
  std::optional<Names> getSupportedFirmwareForDevice(OptionalTextView device, OptionalTextView model) const;

  // These three give the version marked as preferred, or else the last one listed.
  OptionalText getPreferredPaymentApplicationForDevice(OptionalTextView device, OptionalTextView model) const;
  OptionalText getPreferredFirmwareForDevice(OptionalTextView device, OptionalTextView model) const;
  OptionalText getPreferredVersionForFilename(OptionalTextView device, OptionalTextView model,
                                              std::string_view filename) const;

  std::optional<Files> getConfigurationFilesForDevice(OptionalTextView device, OptionalTextView model,
                                                      std::string_view hashType, std::string_view filename) const;
  std::optional<Names> getConfigurationFilenamesToCheckForDevice(
      OptionalTextView device, OptionalTextView model, std::string_view hashType,
      std::span<const P2PEDeviceConfigurationFile> deviceFiles) const;

 private:
  /// An empty configuration for an unknown device, which answers every query with nothing.
  const P2PEDeviceConfiguration& configOrEmpty(OptionalTextView device, OptionalTextView model) const;

  std::vector<P2PEDeviceConfiguration> devices_;
};

}  // namespace tessaro::derarevi

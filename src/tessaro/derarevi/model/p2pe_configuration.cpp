/*
 * Reads an XML document of devices in one pass, then answers questions about one device at a time.
 * The parser's callbacks fill a single open record, which joins the list when its element closes,
 * and the list moves into the `P2PEConfiguration` only after the whole document has parsed. The
 * queries by make and model then find their record through `configOrEmpty`, so an unknown pair
 * takes the same path as a device with nothing listed. Lists and versions found this way are
 * copies.
 */
#include "tessaro/derarevi/model/p2pe_configuration.h"

#include <algorithm>

#include "tessaro/platform/documents/xml_reader.h"

namespace tessaro::derarevi {
namespace {

using Files = P2PEDeviceConfiguration::Files;
using Names = P2PEDeviceConfiguration::Names;

// Keeps its place with flags rather than a stack of elements: a `Version` belongs to the payment
// applications or to the firmware depending on which enclosing element is open. Nothing is
// recorded while no device is open.
class P2PEConfigurationXmlParser : public platform::XmlHandler {
 public:
  std::vector<P2PEDeviceConfiguration> devices;

 private:
  void startElement(std::string_view name, const platform::XmlAttributes& attributes) override {
    if (name == "PciP2PEConfig") startDevice(attributes);
    if (name == "PaymentApplication") inPaymentApplication_ = true;
    if (name == "Firmware") inFirmware_ = true;
    if (name == "File" && current_) addFile(attributes);
    if (name == "Version") versionIsPreferred_ = isPreferred(attributes);
    // Drops what has gathered since the last value, such as line breaks between elements, because
    // `characters` collects that too.
    if (name == "Version" || name == "SerialNumber") text_.clear();
  }

  // Appends, because a parser may deliver one text in several pieces.
  void characters(std::string_view text) override { text_ += text; }

  void endElement(std::string_view name) override {
    if (name == "PaymentApplication") inPaymentApplication_ = false;
    if (name == "Firmware") inFirmware_ = false;
    // The two flags above are cleared even when no device is open, so they cannot carry over into
    // the next one.
    if (!current_) return;
    if (name == "SerialNumber" && !text_.empty()) current_->serialNumbers.push_back(text_);
    if (name == "Version" && !text_.empty()) addVersion();
    // `std::exchange` empties `current_` while the record moves out. A plain move would leave it
    // engaged, and later elements would still be added to it.
    if (name == "PciP2PEConfig") devices.push_back(*std::exchange(current_, std::nullopt));
  }

  static bool isPreferred(const platform::XmlAttributes& attributes) { return attributes.find("preferred") == "true"; }

  void startDevice(const platform::XmlAttributes& attributes) {
    const auto device = attributes.find("device");
    const auto model = attributes.find("model");
    // A device that lacks either attribute opens no record.
    if (device && model) current_ = {.device = std::string(*device), .model = std::string(*model)};
  }

  void addFile(const platform::XmlAttributes& attributes) {
    const OptionalText name(attributes.find("name"));
    const OptionalText version(attributes.find("version"));
    const OptionalText hash(attributes.find("hash"));
    const OptionalText hashType(attributes.find("hashType"));
    if (!name || !version || !hash || !hashType) return;
    // The preference is kept by name alone, whatever the hash type. If several entries of one name
    // are marked, the last one wins.
    if (isPreferred(attributes)) current_->preferredFiles[*name] = *version;
    current_->configurationFiles.push_back({*name, *version, *hash, *hashType});
  }

  void addVersion() {
    // A `Version` inside neither element is dropped. Of several marked versions, the last stays
    // preferred.
    if (inPaymentApplication_) {
      current_->paymentApplications.push_back(text_);
      if (versionIsPreferred_) current_->preferredPaymentApplication = text_;
    } else if (inFirmware_) {
      current_->firmware.push_back(text_);
      if (versionIsPreferred_) current_->preferredFirmware = text_;
    }
  }

  std::optional<P2PEDeviceConfiguration> current_;
  bool inPaymentApplication_ = false;
  bool inFirmware_ = false;
  // Set when a `Version` starts and used when it ends, as `endElement` is not given the
  // attributes.
  bool versionIsPreferred_ = false;
  std::string text_;
};

// Makes a known device without entries look the same as an unknown one; only `getDeviceConfig`
// tells them apart.
std::optional<Names> unlessEmpty(const Names& names) {
  if (names.empty()) return std::nullopt;
  return names;
}

OptionalText preferredOrLast(const OptionalText& preferred, const Names& versions) {
  // `||` binds tighter than `?:`, so an empty list returns the absent preference and never reaches
  // `back()`, which would be undefined there. With 1.0 and 1.2 listed and neither marked, the
  // result is 1.2.
  return preferred || versions.empty() ? preferred : versions.back();
}

}  // namespace

OptionalText P2PEDeviceConfiguration::getPreferredFileVersion(std::string_view filename) const {
  if (const auto preferred = preferredFiles.find(filename); preferred != preferredFiles.end()) return preferred->second;
  OptionalText last;
  // There is no early exit: each later match overwrites the one before, which is what makes the
  // last listed version win.
  for (const auto& file : configurationFiles) {
    if (file.name == filename) last = file.version;
  }
  return last;
}

std::optional<Files> P2PEDeviceConfiguration::getConfigurationFiles(std::string_view filename,
                                                                    std::string_view hashType) const {
  // Files that merely fail to match give an empty list instead.
  if (configurationFiles.empty()) return std::nullopt;
  Files files;
  for (const auto& file : configurationFiles) {
    if (file.name == filename && file.hashType == hashType) files.push_back(file);
  }
  return files;
}

std::optional<Names> P2PEDeviceConfiguration::getConfigurationFilenames(std::string_view hashType) const {
  if (configurationFiles.empty()) return std::nullopt;
  Names names;
  for (const auto& file : configurationFiles) {
    // A file listed twice under this hash type gives its name twice, and
    // `getCommonConfigurationFilenames` counts both.
    if (file.hashType == hashType) names.push_back(file.name);
  }
  return names;
}

std::optional<Names> P2PEDeviceConfiguration::getCommonConfigurationFilenames(std::span<const std::string> filenames,
                                                                              std::string_view hashType) const {
  const auto configured = getConfigurationFilenames(hashType);
  if (filenames.empty() || !configured) return std::nullopt;
  Names common;
  // Adds as many copies as the name occurs in `filenames`, in the order of the configuration. With
  // a, a, b configured and a, a, c given, each configured a adds two, which makes four, and b adds
  // none.
  for (const auto& name : *configured) common.insert(common.end(), std::ranges::count(filenames, name), name);
  return common;
}

std::optional<P2PEConfiguration> P2PEConfiguration::buildInstance(std::string_view document) {
  P2PEConfigurationXmlParser parser;
  // On failure the devices read so far go away with the parser, so a caller never gets half a
  // configuration.
  if (!platform::parseXmlText(document, parser)) return std::nullopt;
  P2PEConfiguration instance;
  instance.devices_ = std::move(parser.devices);
  return instance;
}

const P2PEDeviceConfiguration* P2PEConfiguration::getDeviceConfig(OptionalTextView device,
                                                                  OptionalTextView model) const {
  for (const auto& configuration : devices_) {
    // An absent make or model equals no text, not even an empty one. If a pair is listed twice,
    // the first record answers.
    if (device == configuration.device && model == configuration.model) return &configuration;
  }
  return nullptr;
}

const P2PEDeviceConfiguration& P2PEConfiguration::configOrEmpty(OptionalTextView device, OptionalTextView model) const {
  // Created once and never destroyed, so the reference stays valid even while other static objects
  // are torn down at exit.
  static const auto& empty = *new P2PEDeviceConfiguration;
  const auto* configuration = getDeviceConfig(device, model);
  return configuration ? *configuration : empty;
}

std::optional<Names> P2PEConfiguration::getDeviceWhitelist(OptionalTextView device, OptionalTextView model) const {
  return unlessEmpty(configOrEmpty(device, model).serialNumbers);
}

std::optional<Names> P2PEConfiguration::getSupportedPaymentApplicationsForDevice(OptionalTextView device,
                                                                                 OptionalTextView model) const {
  return unlessEmpty(configOrEmpty(device, model).paymentApplications);
}

std::optional<Names> P2PEConfiguration::getSupportedFirmwareForDevice(OptionalTextView device,
                                                                      OptionalTextView model) const {
  return unlessEmpty(configOrEmpty(device, model).firmware);
}

OptionalText P2PEConfiguration::getPreferredPaymentApplicationForDevice(OptionalTextView device,
                                                                        OptionalTextView model) const {
  const auto& configuration = configOrEmpty(device, model);
  return preferredOrLast(configuration.preferredPaymentApplication, configuration.paymentApplications);
}

OptionalText P2PEConfiguration::getPreferredFirmwareForDevice(OptionalTextView device, OptionalTextView model) const {
  const auto& configuration = configOrEmpty(device, model);
  return preferredOrLast(configuration.preferredFirmware, configuration.firmware);
}

OptionalText P2PEConfiguration::getPreferredVersionForFilename(OptionalTextView device, OptionalTextView model,
                                                               std::string_view filename) const {
  return configOrEmpty(device, model).getPreferredFileVersion(filename);
}

std::optional<Files> P2PEConfiguration::getConfigurationFilesForDevice(OptionalTextView device, OptionalTextView model,
                                                                       std::string_view hashType,
                                                                       std::string_view filename) const {
  // The two texts change places: this method takes the hash type first, the device's own takes the
  // filename first. Both are string views, so the compiler would accept a mix-up.
  return configOrEmpty(device, model).getConfigurationFiles(filename, hashType);
}

std::optional<Names> P2PEConfiguration::getConfigurationFilenamesToCheckForDevice(
    OptionalTextView device, OptionalTextView model, std::string_view hashType,
    std::span<const P2PEDeviceConfigurationFile> deviceFiles) const {
  Names names;
  // Only the names count here; the versions and hashes in `deviceFiles` are not compared.
  for (const auto& file : deviceFiles) names.push_back(file.name);
  return configOrEmpty(device, model).getCommonConfigurationFilenames(names, hashType);
}

}  // namespace tessaro::derarevi

/*
 * Turns the answers of terminal management into values or into changes to the working copies.
 * TmsResponse runs the XML reader and hands each element, at its end tag, to a callback; the
 * readResponseXml functions supply that callback and decide which elements count. The status and
 * key readers collect into a local object and return it once the whole document has been read. The
 * configuration reader passes elements to ConfigurationUpdate instead, which applies them in
 * document order and, after the last one, checks the result and saves it.
 */
#include "tessaro/derarevi/tms/responses.h"

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/derarevi/model/base64.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/pin_pad_names.h"
#include "tessaro/derarevi/tms/property_map.h"
#include "tessaro/derarevi/tms/requests.h"
#include "tessaro/platform/documents/xml_reader.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi {
namespace {

using Properties = DeraReviMobilePropertiesImpl;

/// An element at its end tag. Answers are flat lists, so this is the text and attributes of the last one started.
struct Element {
  // Views the name handed to endElement, so a callback that needs it later must copy it.
  std::string_view tag;
  std::string text;
  OptionalText name;
  OptionalText type;
  OptionalText version;
  OptionalText reference;
};

using ElementReader = std::function<Result<>(const Element&)>;

class TmsResponse : public platform::XmlHandler {
 public:
  /// Stops at the first element that `read` refuses, with its error.
  static Result<> parse(ByteView document, ElementReader read) {
    TmsResponse handler(std::move(read));
    auto parsed = platform::parseXml(document, handler);
    // A refusal makes endElement abort the parser, so `parsed` would then report no more than the
    // abort. The refusal's own error therefore goes first; without one, `parsed` tells whether the
    // document was well-formed.
    return handler.outcome_ ? parsed : handler.outcome_;
  }

 private:
  explicit TmsResponse(ElementReader read) : read_(std::move(read)) {}

  void startElement(std::string_view /*name*/, const platform::XmlAttributes& attributes) override {
    // Clearing here keeps an earlier element's text out of this one. Nothing is restored when a
    // child ends, so a container's end tag still shows the text and attributes of its last child,
    // and callbacks must filter by tag.
    current_.text.clear();
    current_.name = attributes.find("name");
    current_.type = attributes.find("type");
    current_.version = attributes.find("version");
    current_.reference = attributes.find("reference");
  }

  // The text of one element may arrive in several pieces, so it is appended, not assigned.
  void characters(std::string_view text) override { current_.text += text; }

  void endElement(std::string_view name) override {
    current_.tag = name;
    outcome_ = read_(current_);
    if (!outcome_) abortParsing();
  }

  ElementReader read_;
  Element current_;
  Result<> outcome_;
};

// The text is read as UTC, so the terminal's own time zone does not shift it.
ServerTime readServerTime(std::string_view text) {
  return platform::parseDate(text, kTmsDatePattern, platform::Zone::utc);
}

// Files in a configuration.

constexpr std::string_view POSMATE_FILE_SOFTWARE_NAME = R"(f:\boot)";
constexpr std::string_view POSMATE_FILE_CA_KEYS_NAME = R"(f:\cakeys.cfg)";
constexpr std::string_view POSMATE_FILE_ICC_APP_NAME = R"(f:\iccapp.cfg)";

/// A `version` attribute of the form "version|file name".
struct VersionAndFilename {
  // Splits "1.2|app.bin" into version "1.2" and file name "app.bin". "1.2" alone gives a version
  // and no file name, and a missing attribute leaves both empty. Parts after the second are
  // ignored.
  explicit VersionAndFilename(const Element& file) {
    if (!file.version) return;
    const auto parts = split(*file.version, "|");
    version = parts[0];
    if (parts.size() > 1) filename = parts[1];
  }

  OptionalText version;
  OptionalText filename;
};

Result<> saveMelvoFile(Properties& properties, const Element& file, std::string_view category) {
  // applyFile dispatches on a prefix that ends in an underscore, so the name holds one and the key
  // is the part after it: "MelvoSoftware_M000-MPI" gives "M000-MPI". ConfigurationUpdate::apply
  // has already checked that `file.name` is set.
  const std::string key = split(*file.name, "_")[1];
  const auto [version, filename] = VersionAndFilename(file);
  if (key == "M000-MPI") properties.setLastTmsKernelVersion(version);
  return properties.setFile(key, category, file.text, version, filename, properties.getPinPadType());
}

/// A Datecs file that cannot be stored does not stop the update.
Result<> saveDatecsFile(Properties& properties, const Element& file, std::string_view category) {
  const auto [version, filename] = VersionAndFilename(file);
  if (file.name == "DatecsSoftware_PaymentApplication") properties.setLastTmsKernelVersion(version);
  // The file name from the version attribute is the storage key here, not the element's name, so a
  // file without one is skipped and the update goes on. For the payment application the version is
  // recorded either way.
  if (filename) {
    std::ignore = properties.setFile(*filename, category, file.text, version, filename, properties.getPinPadType());
  }
  return {};
}

struct FileFamily {
  std::string_view prefix;
  std::string_view category;
  Result<> (*save)(Properties&, const Element&, std::string_view category);
};

// No prefix begins another, so the order of the rows does not matter. A new family needs a row
// here and a save function that accepts the row's category.
constexpr FileFamily kFileFamilies[]{
    {"MelvoConfig_", FileCategoryConfiguration, saveMelvoFile},
    {"MelvoCtlsConfig_", FileCategoryContactlessConfiguration, saveMelvoFile},
    {"MelvoSoftware_", FileCategorySoftware, saveMelvoFile},
    {"DatecsConfig_", FileCategoryConfiguration, saveDatecsFile},
    {"DatecsSoftware_", FileCategorySoftware, saveDatecsFile},
    {"DatecsCtlsConfig_", FileCategoryContactlessConfiguration, saveDatecsFile},
};

// Stores a file whose file name is fixed by the caller. Unlike the families, it passes the version
// attribute on unsplit and names the PIN pad type itself instead of asking the properties.
Result<> savePosMateFile(Properties& properties, const Element& file, std::string_view category,
                         std::string_view filename) {
  return properties.setFile(*file.name, category, file.text, file.version, filename, PinPadTypeThyron);
}

/// A text that cannot be decoded is refused. Passed on as empty, it would clear the stored document.
Result<std::string> decodeDocument(const Element& file, LibraryError refusal) {
  const auto bytes = CCBase64::base64DecodeString(file.text);
  auto text = bytes ? utf8::fromBytes(*bytes) : std::nullopt;
  // Three cases are refused: text that is not Base64, bytes that are not UTF-8, and non-blank text
  // that decodes to nothing. Blank text that decodes to an empty string is passed on as such.
  if (!text || (text->empty() && !trimmed(file.text).empty())) return failWith(refusal);
  return std::move(*text);
}

// Families are tried by prefix first, then single names by exact match. A name that matches
// neither is accepted without effect, so an unknown file does not stop the configuration.
Result<> applyFile(Properties& properties, const Element& file) {
  const std::string& name = *file.name;
  for (const auto& family : kFileFamilies) {
    if (name.starts_with(family.prefix)) return family.save(properties, file, family.category);
  }
  if (name == "PinPadSoftware") {
    properties.setLastTmsKernelVersion(file.version);
    return savePosMateFile(properties, file, FileCategorySoftware, POSMATE_FILE_SOFTWARE_NAME);
  }
  if (name == "CaKeys") {
    properties.setRequireCaKeysUpdate(true);
    return savePosMateFile(properties, file, FileCategoryConfiguration, POSMATE_FILE_CA_KEYS_NAME);
  }
  if (name == "IccApps") {
    properties.setRequireIccAppsUpdate(true);
    return savePosMateFile(properties, file, FileCategoryConfiguration, POSMATE_FILE_ICC_APP_NAME);
  }
  if (name == "PinPadDisplayPrompts") {
    const auto [version, filename] = VersionAndFilename(file);
    return properties.setFile(name, FileCategoryConfiguration, file.text, version, filename,
                              properties.getPinPadType());
  }
  if (name == "TerminalConfiguration") {
    // The setter runs only on decoded text, so a bad document returns its error and leaves the
    // configuration held so far in place.
    return decodeDocument(file, LibraryError::terminalConfigurationInvalid).and_then([&](const std::string& text) {
      return properties.setTerminalConfiguration(text);
    });
  }
  if (name == "PciP2PEConfig") {
    return decodeDocument(file, LibraryError::p2peConfigurationInvalid).and_then([&](const std::string& text) {
      return properties.setPciP2PEConfig(text);
    });
  }
  return {};
}

/// One configuration answer on its way into the working copies.
class ConfigurationUpdate {
 public:
  ConfigurationUpdate(Properties& properties, TmsUpdateProperty& updateState)
      : properties_(properties), updateState_(updateState) {}

  Result<> apply(const Element& element) {
    // The stamp is an element of its own, so its tag serves as the property name. Other values
    // come as Property elements, where the name attribute selects the value and type "file" sends
    // it to applyFile.
    if (element.tag == "LastUpdateUtc" && element.type != "file") return applyProperty(element.tag, element.text);
    if (element.tag != "Property" || !element.name) return {};
    return element.type == "file" ? applyFile(properties_, element) : applyProperty(*element.name, element.text);
  }

  Result<ServerTime> complete() {
    // Judged by what this answer said, not by the properties, which may still hold a name and
    // version from before.
    if (!sawPinPadName_ || !sawPinPadVersion_) return failWith(LibraryError::pinPadMissing);
    if (PinPadUtils::isMelvoPinPad(properties_.pinpadName()) && !properties_.terminalConfiguration()) {
      return failWith(LibraryError::terminalConfigurationInvalid);
    }
    properties_.tryToSetDefaultCurrency();
    if (properties_.pciP2PESupported() && !properties_.pciP2PEConfig()) {
      return failWith(LibraryError::p2peConfigurationInvalid);
    }
    // The properties are saved before the update state. If this fails, the store does not claim a
    // completed update whose values were never written.
    if (auto saved = properties_.saveInternalProperties(true); !saved) return fail(saved.error());

    // Whatever the answer said of the terminal: the next status check corrects it.
    updateState_.terminalState = true;
    updateState_.setConfigUpdateComplete();
    return updateState_.save().map([this] { return utc_; });
  }

 private:
  // Notes what complete needs, then hands the value to applyServerProperty, whose refusal stops
  // the parse. An empty PIN pad name or version does not count as seen. Without a Utc property,
  // `utc_` stays empty and the update can still succeed.
  Result<> applyProperty(std::string_view name, std::string_view value) {
    if (name == "Utc") utc_ = readServerTime(value);
    if (name == "PinPadName" && !value.empty()) sawPinPadName_ = true;
    if (name == "PinPadVersion" && !value.empty()) sawPinPadVersion_ = true;
    return applyServerProperty(name, value, properties_, updateState_);
  }

  Properties& properties_;
  TmsUpdateProperty& updateState_;
  bool sawPinPadName_ = false;
  bool sawPinPadVersion_ = false;
  ServerTime utc_;
};

}  // namespace

Result<TmsStatusResponse> TmsStatusResponse::readResponseXml(ByteView document) {
  TmsStatusResponse status;
  // The callback refuses nothing, so a status answer fails here only if the XML reader fails.
  // Fields left out stay empty, and if one is repeated the last value wins.
  const auto read = [&](const Element& element) -> Result<> {
    if (element.tag != "Property") return {};
    if (element.name == "ApplicationState") status.applicationState = element.text;
    if (element.name == "ConfigRequiredUtc") status.configRequiredUtc = element.text;
    if (element.name == "TerminalState") status.terminalState = element.text;
    if (element.name == "Utc") status.utc = readServerTime(element.text);
    return {};
  };
  return TmsResponse::parse(document, read).map([&] { return status; });
}

Result<ServerTime> TmsConfigResponse::readResponseXml(ByteView document, DeraReviMobilePropertiesImpl& properties,
                                                      TmsUpdateProperty& updateState) {
  ConfigurationUpdate update(properties, updateState);
  const auto read = [&](const Element& element) { return update.apply(element); };
  // When an element was refused or the document broke off, complete does not run, so neither
  // working copy is saved.
  return TmsResponse::parse(document, read).and_then([&] { return update.complete(); });
}

Result<IpsekKeyPackage> TmsIpsekResponse::readResponseXml(ByteView document) {
  IpsekKeyPackage package;
  const auto read = [&](const Element& element) -> Result<> {
    if (element.tag != "File" || !element.name) return {};
    auto content = fromBase64(element.text);
    // Uses the XML reader's error domain, so callers can treat it like a malformed document. Files
    // read before this one are dropped with the local package.
    if (!content) return fail(platform::kXmlErrorDomain, platform::kXmlAborted, "A key file is not Base64");
    package.keyFiles[*element.name] = std::move(*content);
    // A file without a reference gets no entry in `guids`, so its names need not match those in
    // `keyFiles`.
    if (element.reference) package.guids[*element.name] = *element.reference;
    return {};
  };
  return TmsResponse::parse(document, read).map([&] { return package; });
}

}  // namespace tessaro::derarevi

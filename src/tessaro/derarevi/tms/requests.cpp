/*
 * Builds the XML text of each request to terminal management. A `Document` opens the envelope and
 * identifies the application, device and terminal, then a helper adds the PIN pad, and the
 * `TmsRequest` method writes its body and finishes the document. Elements go to the writer as they
 * are called, so the order of the calls is the order in the XML, and each `open` in a body needs
 * its own `close`. The finished text is returned to the caller, and nothing is sent from here.
 */
#include "tessaro/derarevi/tms/requests.h"

#include <fmt/format.h>

#include "tessaro/core/encoding.h"
#include "tessaro/derarevi/model/pin_pad_names.h"
#include "tessaro/derarevi/peer_names.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/tms/update_property.h"
#include "tessaro/derarevi/xml_client/xml_writer.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi {
namespace {

using Properties = DeraReviMobilePropertiesImpl;

constexpr std::string_view kEnvelopeVersion = "2.0.0";
/// For legacy key injection and for messages.
constexpr std::string_view kOldEnvelopeVersion = "1.0.0";

// Holds views only, so the texts behind them must last until the call that takes the attributes
// returns.
struct Attribute {
  std::string_view name;
  OptionalTextView value;  ///< An absent one leaves the attribute out.
};
using Attributes = std::initializer_list<Attribute>;

/// A document whose envelope is open as far as the `Terminal` element.
class Document {
 public:
  enum class Standalone { no, yes };

  // Leaves two elements open, the root and `Request`, for the bodies to be written into.
  // `Terminal` is already closed again at the end.
  Document(const TmsRequest& request, std::string_view version, std::string_view type, Standalone standalone) {
    const auto device = platform::deviceInfo();
    // An empty identifier is treated as absent, so that `revision` is left out and not written
    // empty.
    const auto revision = hasText(request.applicationIdentifier) ? request.applicationIdentifier : std::nullopt;
    writer_.writeStartDocument(standalone == Standalone::yes);
    open(kTmsRootElement, {{"version", version}});
    open("Request", {{"type", type}});
    leaf("Application", kMobileSoftwareName, {{"version", kMobileSoftwareVersion}, {"revision", revision}});
    leaf("Platform", kTmsPlatformName, {{"version", device.systemVersion}});
    leaf("Manufacturer", kTmsManufacturerName);
    leaf("Device", device.model, {{"id", device.name}});
    open("Terminal", {{"format", kTmsTerminalFormat}});
    leaf("TerminalId", orEmpty(request.properties.deraReviTerminalId()));
    leaf("TransactionKey", orEmpty(request.properties.deraReviTransactionKey()));
    close();
  }

  // Attributes have to be written before any text or child element, while the start tag can still
  // take them.
  void open(std::string_view name, Attributes attributes = {}) {
    writer_.writeStartElement(name);
    for (const auto& attribute : attributes) {
      if (attribute.value) writer_.writeAttribute(attribute.name, *attribute.value);
    }
  }

  void close() { writer_.writeEndElement(); }

  // Absent text still gives the element and its attributes, only without content.
  void leaf(std::string_view name, OptionalTextView text, Attributes attributes = {}) {
    open(name, attributes);
    if (text) writer_.writeString(*text);
    close();
  }

  /// The server wants this empty element in every request.
  void writeResponse() { leaf("Response", std::nullopt, {{"type", ""}}); }

  // Closes `Request` and then the root. A body that left an element open would make these calls
  // close the wrong ones.
  std::string finish() {
    close();
    close();
    return writer_.close();
  }

  // For requests with `Response` after the body. Messages have written theirs in `openMessage` and
  // call `finish` alone, or the element would appear twice.
  std::string finishWithResponse() {
    writeResponse();
    return finish();
  }

 private:
  CEXXmlWriter writer_{XmlEncoding::utf8};
};

// The PIN pad, in its three spellings.

OptionalText plainName(const Properties& properties) {
  return hasText(properties.pinpadName()) ? properties.pinpadName() : std::nullopt;
}

OptionalText nameWithBluepadModel(const Properties& properties) {
  if (!PinPadUtils::isBluepad50PinPad(properties.pinpadName())) return plainName(properties);
  const bool contactless = DeraReviMobileLocalProperties::sharedInstance().contactlessDevice();
  return std::string(contactless ? kTmsBluepad50ContactlessPrefix : kTmsBluepad50Prefix) + *properties.pinpadName();
}

// Goes from the most detailed spelling to the plainest: make, model and firmware name, then the
// prefixed name, then the bare name. Parts that are missing leave their hyphens, so make A and
// model B without a firmware name give "A-B-".
OptionalText nameWithModel(const Properties& properties) {
  const auto& poi = properties.getPoiInformation();
  if (!poi || !PinPadUtils::isMelvoPinPad(properties.pinpadName())) return nameWithBluepadModel(properties);
  return fmt::format("{}-{}-{}", orEmpty(poi->make), orEmpty(poi->model), orEmpty(poi->firmwareName));
}

Document openRequest(const TmsRequest& request, std::string_view type) {
  Document document(request, kEnvelopeVersion, type, Document::Standalone::yes);
  // Without information on the PIN pad an empty object stands in, so the `PinPad` element is
  // written either way.
  const auto poi = request.properties.getPoiInformation().value_or(CEXPointOfInteraction{});
  document.leaf("PinPad", nameWithModel(request.properties),
                {{"make", poi.make},
                 {"model", poi.model},
                 {"firmwareName", poi.firmwareName},
                 {"firmwareVersion", poi.firmwareVersion},
                 {"serialNumber", poi.serialNumber}});
  return document;
}

// Unlike the newer envelope, this gives just a version, which is written as an empty attribute
// when it is not known.
void writeOldPinPad(Document& document, const Properties& properties, OptionalTextView name) {
  document.leaf("PinPad", name, {{"version", orEmpty(properties.lastTmsKernelVersion())}});
}

/// In a message, the `Response` element comes before the body.
Document openMessage(const TmsRequest& request, std::string_view type, OptionalTextView transactionReference) {
  Document document(request, kOldEnvelopeVersion, type, Document::Standalone::no);
  writeOldPinPad(document, request.properties, nameWithBluepadModel(request.properties));
  document.writeResponse();
  if (hasText(transactionReference)) document.leaf(kGatewayReferenceElement, transactionReference);
  return document;
}

// Bodies.

void writeFiles(Document& document, const NamedFiles& files) {
  document.open("Files");
  for (const auto& [name, content] : files) document.leaf("File", toBase64(content), {{"name", name}});
  document.close();
}

std::string_view levelName(TmsLogLevel level) {
  if (level == TmsLogLevel::info) return "info";
  if (level == TmsLogLevel::warn) return "warn";
  if (level == TmsLogLevel::fatal) return "fatal";
  return "debug";
}

// Brings a number into the form with a leading plus. With trunk prefix 0 and calling code 44,
// "0123", "0044123" and "44123" all become "+44123".
std::string internationalNumber(const std::string& number, const Properties& properties) {
  constexpr std::string_view kInternationalPrefix = "00";
  const auto trunkPrefix = orEmpty(properties.phoneNumberTrunkPrefix());
  if (number.starts_with('+')) return number;
  // This must come before the trunk prefix test, because a number that starts with 00 also starts
  // with a trunk prefix of 0.
  if (number.starts_with(kInternationalPrefix)) return "+" + number.substr(kInternationalPrefix.size());
  // An absent trunk prefix is empty here and matches every number, so the calling code is then put
  // in front of the whole number.
  if (!number.starts_with(trunkPrefix)) return "+" + number;
  return fmt::format("+{}{}", orEmpty(properties.phoneNumberInternationalCallingCode()),
                     number.substr(trunkPrefix.size()));
}

void writeList(Document& document, std::string_view list, std::string_view item, std::span<const std::string> texts) {
  document.open(list);
  for (const auto& text : texts) document.leaf(item, text);
  document.close();
}

void writeLocation(Document& document, const platform::Location& location) {
  document.open("Location");
  document.leaf("FixUtc", platform::formatDate(location.time, kTmsDatePattern, platform::Zone::utc),
                {{"format", kTmsDatePattern}});
  document.leaf("Format", "DDD.DDDDDD");
  // Six decimals, as in the format announced above: 51.5 is written as 51.500000.
  document.leaf("Latitude", fmt::format("{:.6f}", location.latitude));
  document.leaf("Longitude", fmt::format("{:.6f}", location.longitude));
  document.leaf("Altitude", fmt::format("{:.1f}", location.altitudeInMetres));
  document.leaf("HDOP", fmt::format("{:.1f}", location.accuracyInMetres));
  document.leaf("VDOP", fmt::format("{:.1f}", location.verticalAccuracyInMetres));
  document.leaf("Source", "Unknown");
  document.close();
}

}  // namespace

std::string TmsRequest::status() const { return openRequest(*this, "status").finishWithResponse(); }

std::string TmsRequest::config(const TmsUpdateProperty& updateState, bool fullUpdate) const {
  auto document = openRequest(*this, "config");
  // Either the caller or the update state can ask for a full update, and `Config` with the time of
  // the last update is then left out.
  if (!fullUpdate && !updateState.isFullConfigUpdateRequired()) {
    document.open("Config", {{"level", "0"}});
    document.leaf("LastUpdateUtc", updateState.lastConfigUpdateUtc, {{"format", kTmsDatePattern}});
    document.close();
  }
  return document.finishWithResponse();
}

std::string TmsRequest::ipsek(const NamedFiles& files) const {
  auto document = openRequest(*this, "ipsek");
  writeFiles(document, files);
  return document.finishWithResponse();
}

std::string TmsRequest::isek(const NamedFiles& files) const {
  // Combines the old envelope version with a standalone document, so neither `openRequest` nor
  // `openMessage` fits.
  Document document(*this, kOldEnvelopeVersion, "isek", Document::Standalone::yes);
  writeOldPinPad(document, properties, plainName(properties));
  writeFiles(document, files);
  return document.finishWithResponse();
}

std::string TmsRequest::ipsekConfirm(const KeyOutcomes& outcomes, const IpsekKeyPackage& keyPackage) const {
  auto document = openRequest(*this, "ipsek-result");
  document.open("Files");
  // The outcomes decide which files are reported. A file that has only a reference in the package
  // is not listed.
  for (const auto& [name, installed] : outcomes) {
    const auto guid = keyPackage.guids.find(name);
    // A file without a reference is still reported, but without the `reference` attribute.
    const auto reference = guid == keyPackage.guids.end() ? OptionalTextView{} : guid->second;
    document.leaf("File", std::nullopt,
                  {{"name", name}, {"reference", reference}, {"result", installed ? "success" : "failed"}});
  }
  document.close();
  return document.finishWithResponse();
}

std::string TmsRequest::logUpload(const TmsLogEntries& entries) const {
  auto document = openRequest(*this, "log");
  // With no entries the `Logs` element is left out altogether, and the request is still valid to
  // build.
  if (!entries.getLogEntries().empty()) {
    document.open("Logs");
    for (const auto& entry : entries.getLogEntries()) {
      document.leaf("Log", entry.logEntry, {{"utc", entry.dateAndTime}, {"level", levelName(entry.logLevel)}});
    }
    document.close();
  }
  return document.finishWithResponse();
}

std::string TmsRequest::sms(const SmsMessage& message) const {
  auto document = openMessage(*this, "sms", message.transactionReference);
  document.open("Sms");
  document.leaf("Body", message.body);
  document.leaf("From", message.fromName);
  // The temporary array lives until the end of this statement, which is long enough for the span
  // that `writeList` takes.
  writeList(document, "PhoneNumbers", "PhoneNumber", std::array{internationalNumber(message.phoneNumber, properties)});
  document.close();
  return document.finish();
}

std::string TmsRequest::email(const EmailMessage& message) const {
  auto document = openMessage(*this, "email", message.transactionReference);
  document.open("Email");
  document.leaf("Body", message.text, {{"format", "text/plain,text/html,application/pdf"}});
  document.open("From");
  document.leaf("Name", message.fromName);
  document.leaf("Address", message.fromEmailAddress);
  document.close();
  document.leaf("Subject", message.subject);
  writeList(document, "Tos", "To", std::array{message.toEmailAddress});
  // An empty list of copies is treated like an absent one, so no empty `BCCs` element is written.
  if (const auto& copies = properties.receiptCopyToEmailAddresses(); copies && !copies->empty()) {
    writeList(document, "BCCs", "BCC", *copies);
  }
  if (message.location) writeLocation(document, *message.location);
  document.close();
  return document.finish();
}

}  // namespace tessaro::derarevi

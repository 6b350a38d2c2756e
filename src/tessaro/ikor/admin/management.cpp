/*
 * Configures the terminal's management server, lists its software, starts its remote download and
 * maintains its encryption key. Each operation performs one command through the port, blocks until
 * the reply or time-out, and passes the Reply to a reader function that logs it and builds the
 * result. The constructor declares the same commands, some with those same readers, so that a
 * reply arriving after the wait is still logged. Tables of constants hold tags, time-outs and
 * status codes, which keeps the reading code free of cases for each key command.
 */
#include "tessaro/ikor/admin/management.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/io/network.h"

namespace tessaro::ikor {
namespace {

constexpr std::string_view kTagNotFound = "%s Tag Not Found";

// The terminal really gives this status field a tag of the reply range.
constexpr StatusCommand kSetTms{{0x60010030, "_processSetTmsInformationStatus:", "%s Tms Params TIMEOUT", 5s, false},
                                {0x61010032, kTagNotFound},
                                "%s Tms Params OK",
                                "%s Tms Params KO",
                                Severity::trace};
constexpr Command kGetTms{0x60010031, "_processTmsInformationResult:", "%s getTmsInformations TIMEOUT"};
constexpr Tag kTmsAddress = 0x40003120;
constexpr Tag kTmsPort = 0x40003121;
constexpr Tag kTmsIdentifier = 0x40003122;
constexpr Tag kTmsProfiles = 0x40003123;
constexpr Tag kTmsHostName = 0x40003124;
constexpr Tag kTmsCurrentProfile = 0x40003125;
// The widths include the terminating zero: a host name has at most 256 bytes, an identifier 9 and
// a profile name 10.
constexpr std::size_t kHostNameWidth = 257;
constexpr std::size_t kIdentifierWidth = 10;
constexpr std::size_t kProfileWidth = 11;
constexpr std::int64_t kMaxPort = 65535;

constexpr Command kGetComponents{0x60010015, "_getComponentsInfoCallback:", "%s Get Components Info TIMEOUT", 10s};
constexpr Tag kComponentList = 0x40002260;
constexpr Tag kComponentStatus = 0x40002261;
// Compared with the name after its four version digits are cut off, so the file itself is named by
// ten digits.
constexpr std::string_view kSpmciComponent = "813700";
constexpr std::size_t kVersionDigits = 4;

// There is no time-out line, so a wait of ten minutes without a reply ends in a plain false from
// reportsSuccess.
constexpr StatusCommand kRemoteDownload{{0x60010004, "_processSPMUpdate:", {}, 10min},
                                        {0x40002090, "%s Wrong tag found"},
                                        "%s UpdateProcess OK",
                                        "%s UpdateProcess FAILED"};

// One row gives a status byte its result and log line. The severity stays at trace unless a row
// says otherwise, even for failures.
struct KeyStatus {
  std::uint8_t byte = 0;
  KeyResult result = kICAdministrationUpdateKeyFailed;
  std::string_view logLine;
  Severity severity = Severity::trace;
};

// The span only views its rows, so they must live as long as the command. The tables below are
// static for that reason.
struct KeyCommand {
  Command command;
  Tag statusField = 0;
  std::span<const KeyStatus> statuses;
};

constexpr std::string_view kKeyTimeout = "%s Update Key TIMEOUT";
constexpr Tag kKeyServerAddress = 0x40002291;
constexpr Tag kKeyServerPort = 0x40002292;

// Rows are found by their byte, so their order is free. A byte in a gap, such as 6, ends as an
// unknown code in readKeyResult.
constexpr KeyStatus kUpdateStatuses[]{
    {0, kICAdministrationUpdateKeySuccess, "%s Key Injection OK"},
    {1, kICAdministrationUpdateKeyAborted, "%s Key Injection Aborted"},
    {2, kICAdministrationUpdateKeyNoKey, "%s kICAdministrationUpdateKeyNoKey"},
    {3, kICAdministrationUpdateKeyBadFileSize,
     "%s Invalid HTTP File: The size indicated in the header is different from the actual length of the downloaded "
     "file"},
    {4, kICAdministrationUpdateKeyBadServerResponse,
     "%s Invalid HTTP Response: The server response is different from 200 OK"},
    {5, kICAdministrationUpdateKeyBadHeader,
     "%s Invalid HTTP Header: The header does not contain the Content-Length field"},
    {16, kICAdministrationUpdateKeySSLInitError, "%s SSL Initialization Error: SSL_New failed"},
    {17, kICAdministrationUpdateKeySSLConnectionError, "%s SSL Connection Failure: Failed to connect to remote server"},
    {18, kICAdministrationUpdateKeySSLReadError, "%s SSL Read Error"},
    {19, kICAdministrationUpdateKeySSLWriteError, "%s SSL Write Error"},
    {20, kICAdministrationUpdateKeySSLProfileError, "%s kICAdministrationUpdateKeySSLProfileError", Severity::error},
    {32, kICAdministrationUpdateKeyInternalError, "%s kICAdministrationUpdateKeyInternalError", Severity::error},
};
// Success is the byte 0, but these failures are digits.
constexpr KeyStatus kValidateStatuses[]{
    {0, kICAdministrationUpdateKeySuccess, "%s Encryption Key is valid"},
    {'0', kICAdministrationEncryptionKeyNotFound, "%s Encryption Key is not found"},
    {'1', kICAdministrationEncryptionKeyInvalid, "%s Encryption Key is invalid"},
    {'2', kICAdministrationEncryptionDllMissing, "%s Encryption DLL is missing"},
};
constexpr KeyStatus kEraseStatuses[]{
    {0, kICAdministrationUpdateKeySuccess, "%s Erase Key: OK"},
    {'0', kICAdministrationEncryptionKeyNotFound, "%s Erase Key: KO [Key Not Found]"},
};
// The time-out line is left empty because updateEncryptionKeyWithServerIP first checks whether the
// companion is there at all, and then logs the one reason that applies.
constexpr KeyCommand kUpdateKey{{0x60010016, "_updateKeyCallback:", {}, 10s}, 0x40002290, kUpdateStatuses};
constexpr KeyCommand kValidateKey{
    {0x6002000b, "_validateEncryptionKeyCallback:", kKeyTimeout}, 0x400022a0, kValidateStatuses};
constexpr KeyCommand kEraseKey{{0x6002000c, "_eraseEncryptionKeyCallback:", kKeyTimeout}, 0x400022b0, kEraseStatuses};

/// False if the text and its terminator do not fit.
bool addPaddedText(ICTLVTreeBuilder& request, Tag tag, std::string_view text, std::size_t width) {
  // Equality is already too long, since a zero must follow the text: with a width of 10, nine
  // bytes pass and ten do not.
  if (text.size() >= width) return false;
  request.addChildWithTag(tag, asBytes(padRight(text, width, '\0')));
  return true;
}

// Builds the request from the members that are set. One text that is too long voids the whole
// request, so the terminal does not get part of a configuration. TmsArraySSLProfile is not sent.
std::optional<ICTLVTreeBuilder> tmsRequest(const ICTmsInformation& tms) {
  ICTLVTreeBuilder request(kSetTms.command.request);
  bool fits = true;
  // An IPv4 address travels as a four-byte number whose highest byte is the first of the dotted
  // form. Other text that isn't empty goes out as a host name, under a different tag.
  if (const auto address = platform::IpAddress::parse(tms.TmsIP); address && address->isV4()) {
    request.addChildWithTag(kTmsAddress, *ByteReader(address->bytes).u32be(), 4);
  } else if (!tms.TmsIP.empty()) {
    fits &= addPaddedText(request, kTmsHostName, tms.TmsIP, kHostNameWidth);
  }
  // A port that is empty or out of range, such as 70000, is left out without failing the request.
  // Zero is in range, so the test for empty text is what keeps an unset port from being sent.
  if (const std::int64_t port = leadingInteger(tms.TmsPort); !tms.TmsPort.empty() && port >= 0 && port <= kMaxPort) {
    request.addChildWithTag(kTmsPort, static_cast<std::uint32_t>(port), 4);
  }
  if (!tms.TmsIdentifier.empty()) fits &= addPaddedText(request, kTmsIdentifier, tms.TmsIdentifier, kIdentifierWidth);
  // An absent profile adds no field, while a present but empty one goes out as eleven zero bytes.
  if (tms.TmsCurrentSSLProfile) {
    fits &= addPaddedText(request, kTmsCurrentProfile, *tms.TmsCurrentSSLProfile, kProfileWidth);
  }
  if (!fits) return std::nullopt;
  return request;
}

// The records follow each other without separators, eleven bytes each, so 33 bytes hold three
// profiles. Names shorter than the width end at their first zero.
void readProfiles(ByteView records, std::vector<std::string>& profiles, const Log& log) {
  platform::console::write(fmt::format("Number of Certificate: {}", records.size() / kProfileWidth));
  ByteReader reader(records);
  for (int index = 0; const auto record = reader.bytes(kProfileWidth); ++index) {
    profiles.push_back(textUpToZero(*record));
    log.info("%s Tms server SSL Profiles {} : {}", index, profiles.back());
  }
}

// After a time-out there are no fields, and the caller gets a record with its default values.
// Unknown tags are skipped. The address and the host name share TmsIP, so if a reply holds both,
// the later field wins.
ICTmsInformation readTmsInformation(const Reply& reply) {
  ICTmsInformation tms;
  for (const ICTLVTreeElement& field : reply.fields()) {
    switch (field.identifier()) {
      case kTmsAddress:
        // Reverses the packing in tmsRequest: the number is written out as four big-endian bytes,
        // which are then formatted as dotted text.
        tms.TmsIP = platform::IpAddress{ByteWriter{}.u32be(field.number(4)).take()}.text();
        reply.log.info("%s Tms server IP: {}", tms.TmsIP);
        break;
      case kTmsHostName:
        tms.TmsIP = field.text();
        reply.log.info("%s Tms server Hostname: {}", tms.TmsIP);
        break;
      case kTmsPort:
        tms.TmsPort = std::to_string(field.number(4));
        reply.log.info("%s Tms server port: {}", tms.TmsPort);
        break;
      case kTmsIdentifier:
        tms.TmsIdentifier = field.text();
        reply.log.info("%s Tms server ID: {}", tms.TmsIdentifier);
        break;
      case kTmsProfiles:
        readProfiles(field.data(), tms.TmsArraySSLProfile, reply.log);
        break;
      case kTmsCurrentProfile:
        tms.TmsCurrentSSLProfile = field.text();
        reply.log.info("%s Tms server current SSL profile: {}", field.text());
        break;
    }
  }
  return tms;
}

/// Lines of "name.extension;crc". A name of digits ends in its version, in hundredths.
void readComponentList(std::string_view list, TerminalManagement::Inventory& inventory, const Log& log) {
  std::string report;
  for (const std::string& line : split(list, "\n")) {
    const std::vector<std::string> halves = split(line, ";");
    // The first line without exactly two halves, an empty one for instance, ends the reading.
    // Components before it are kept and lines after it are ignored.
    if (halves.size() != 2) break;
    const std::vector<std::string> fileName = split(halves[0], ".");
    // Only the part after the first dot counts. A name without a dot has an empty extension and is
    // classed as an application.
    const std::string extension = fileName.size() > 1 ? fileName[1] : "";
    ICSoftwareComponent component{fileName[0], "0.00",
                                  ICSoftwareComponent::softwareComponentTypeFromExtension(extension), halves[1]};
    // "8137000412" splits into the name "813700" and the digits "0412", giving version "4.12".
    // Names that are shorter or hold other characters keep "0.00" and stay whole.
    if (isAllDigits(component.name) && component.name.size() >= kVersionDigits) {
      // The digits must be copied before the resize cuts them off.
      const std::string digits = component.name.substr(component.name.size() - kVersionDigits);
      component.name.resize(component.name.size() - kVersionDigits);
      component.version = Decimal::scaled(leadingInteger(digits), -2).fixedText(2);
      if (component.name == kSpmciComponent) {
        // Keeps the raw four digits, "0412" in the example, not the formatted version.
        inventory.spmciVersion = digits;
        report += fmt::format("SPMCI Version:{}\n", digits);
      }
    }
    report += fmt::format("Name: {}, Version:{}, Type:{} CRC: {}\n", component.name, component.version, extension,
                          component.crc);
    // The move comes last because the report above still reads the component.
    inventory.components.push_back(std::move(component));
  }
  log.trace("%s Terminal Software Components:\n{}", report);
}

TerminalManagement::Inventory readComponents(const Reply& reply) {
  TerminalManagement::Inventory inventory;
  // The status may come before or after the list, so the verdict waits until all fields are read.
  // A single status of 0 is enough, whatever other status fields say.
  bool isConfirmed = false;
  for (const ICTLVTreeElement& field : reply.fields()) {
    if (field.identifier() == kComponentStatus) {
      isConfirmed |= field.firstByte() == 0;
      reply.log.trace(field.firstByte() == 0 ? "%s Get Components OK" : "%s Get Components KO");
    } else if (field.identifier() == kComponentList) {
      readComponentList(field.text(), inventory, reply.log);
    } else {
      reply.log.error(kTagNotFound);
    }
  }
  // Only the component list depends on the confirmation; spmciVersion keeps what the list gave.
  if (!isConfirmed) inventory.components.clear();
  return inventory;
}

// No reply means a time-out. A wrong first field, a missing value or a byte without a row all
// count as a failed update, so the log is the place to tell them apart.
KeyResult readKeyResult(const Reply& reply, const KeyCommand& command) {
  if (!reply.message) return kICAdministrationUpdateKeyTimeout;
  const auto byte = reply.status({command.statusField, kTagNotFound});
  if (!byte) return kICAdministrationUpdateKeyFailed;
  const auto status = std::ranges::find(command.statuses, *byte, &KeyStatus::byte);
  if (status == command.statuses.end()) {
    reply.log.warn("%s Unknown Return Code: {}", *byte);
    return kICAdministrationUpdateKeyFailed;
  }
  reply.log.write(status->severity, status->logLine);
  return status->result;
}

// Checks for the companion before sending, so that its absence is reported at once and not after a
// full time-out.
KeyResult performIfAvailable(const CommandPort& port, std::string_view operation, const KeyCommand& command) {
  const Log log = port.enter(operation);
  if (!port.channel().isAvailable()) {
    log.warn("%s Companion Not Available");
    return kICAdministrationUpdateKeyCompanionNotDetected;
  }
  return readKeyResult(port.perform(command.command), command);
}

}  // namespace

// The match is exact and case-sensitive: "lgn", an empty text and unknown extensions all give
// application.
ICSoftwareComponent::Type ICSoftwareComponent::softwareComponentTypeFromExtension(std::string_view extension) {
  if (extension == "LGN") return Type::library;
  if (extension == "DGN") return Type::driver;
  return extension == "PGN" ? Type::parameters : Type::application;
}

TerminalManagement::TerminalManagement(CommandPort port) : port_(port) {
  // Declared without a reader, so a late reply to any of these three is discarded.
  for (const Command& command : {kSetTms.command, kRemoteDownload.command, kUpdateKey.command}) port_.declare(command);
  // When called for a late reply, the readers serve only for their logging; the returned value is
  // dropped.
  port_.declare(kGetTms, readTmsInformation);
  port_.declare(kGetComponents, readComponents);
  // The lambda supplies the table that readKeyResult needs as its second argument. It captures
  // nothing, since the command is a static constant.
  port_.declare(kValidateKey.command, [](const Reply& reply) { readKeyResult(reply, kValidateKey); });
  port_.declare(kEraseKey.command, [](const Reply& reply) { readKeyResult(reply, kEraseKey); });
}

// A text that is too long is reported before anything is sent. The refused result also covers a
// time-out and a reply with the wrong field.
TmsResult TerminalManagement::setTmsInformation(const ICTmsInformation& information) {
  port_.enter("setTmsInformation:");
  const auto request = tmsRequest(information);
  if (!request) return TmsResult::parameterTooLong;
  return port_.perform(kSetTms.command, *request).reportsSuccess(kSetTms) ? TmsResult::accepted : TmsResult::refused;
}

ICTmsInformation TerminalManagement::getTmsInformation() {
  port_.enter("getTmsInformation");
  return readTmsInformation(port_.perform(kGetTms));
}

TerminalManagement::Inventory TerminalManagement::readInventory() {
  return readComponents(port_.perform(kGetComponents));
}

// Blocks for up to ten minutes, so the calling thread must be able to wait that long.
bool TerminalManagement::startRemoteDownload() {
  port_.enter("startRemoteDownload");
  return port_.perform(kRemoteDownload.command).reportsSuccess(kRemoteDownload);
}

KeyResult TerminalManagement::updateEncryptionKeyWithServerIP(std::string_view address, std::uint64_t port) {
  port_.enter("updateEncryptionKeyWithServerIP:andPort:");
  ICTLVTreeBuilder request(kUpdateKey.command.request);
  // Unlike the management server's texts, the address is sent at its own length with one
  // terminating zero and no padding.
  request.addChildWithTag(kKeyServerAddress, ByteWriter{}.text(address).u8(0).view());
  request.addChildWithTag(kKeyServerPort, static_cast<std::uint32_t>(port), 4);
  const Reply reply = port_.perform(kUpdateKey.command, request);
  // Must come before readKeyResult, which would call any missing reply a time-out. Availability is
  // asked after the wait, so a companion lost during the command is also reported as not detected.
  if (!reply.message && !Terminals::isAvailable()) {
    reply.log.error("%s Update Key Failed - Companion Not Detected");
    return kICAdministrationUpdateKeyCompanionNotDetected;
  }
  if (!reply.message) reply.log.error(kKeyTimeout);
  return readKeyResult(reply, kUpdateKey);
}

// Looks the name up on this side and sends the terminal just the address. If no IPv4 address is
// found, the result is a plain failure and no command goes out.
KeyResult TerminalManagement::updateEncryptionKeyWithServerByHostName(std::string_view hostName, std::uint64_t port) {
  port_.enter("updateEncryptionKeyWithServerByHostName:andPort:");
  const auto address = resolveIPv4(hostName);
  if (!address) return kICAdministrationUpdateKeyFailed;
  platform::console::write("IP RESOLVED => " + *address);
  return updateEncryptionKeyWithServerIP(*address, port);
}

KeyResult TerminalManagement::validateEncryptionKey() {
  return performIfAvailable(port_, "validateEncryptionKey", kValidateKey);
}

KeyResult TerminalManagement::eraseEncryptionKey() {
  return performIfAvailable(port_, "eraseEncryptionKey", kEraseKey);
}

}  // namespace tessaro::ikor

/*
 * Presents one terminal channel as a single object and leaves the commands to helpers that share
 * one command port. Opening has two stages: the session is connected, then the terminal is probed
 * until it answers, and only after that does the channel count as available. Closing, and each new
 * attempt to open, first drops what was cached from the earlier session. Log lines and serial data
 * go to the delegate if it accepts them, otherwise to the base class.
 */
#include "tessaro/ikor/admin/administration.h"

#include "tessaro/ikor/admin/management.h"
#include "tessaro/ikor/admin/service_requests.h"
#include "tessaro/ikor/admin/signature_capture.h"
#include "tessaro/ikor/admin/stand_alone_transaction.h"
#include "tessaro/ikor/admin/terminal_commands.h"
#include "tessaro/ikor/peer_names.h"
#include "tessaro/ikor/printing/bitmap_helper.h"
#include "tessaro/ikor/printing/printer_jobs.h"
#include "tessaro/ikor/printing/receipt_printer.h"

namespace tessaro::ikor {
namespace {

using platform::Image;
using platform::InputStream;
using platform::OutputStream;

// Bounds the loop in probeForPLK and also serves there to tell a terminal that stayed silent from
// one that went away.
constexpr int kMaxProbes = 15;

}  // namespace

// The port has to stay the first member: members are initialised in the order of their
// declaration, and the others are built from it.
struct ICAdministration::Parts {
  CommandPort port;
  TerminalCommands terminal{port};
  TerminalManagement management{port};
  StandAloneTransaction transaction{port};
  SignatureCapture signature{port};
  PrinterJobs printerJobs{port};
  ReceiptPrinter printer{port};
};

// The base class is complete by the time parts_ is made, so its messenger can be handed to the
// port here.
ICAdministration::ICAdministration()
    : ICIKORDevice("ICAdministration", kAdministrationProtocol, Connects::whenOpened),
      parts_(new Parts{CommandPort(*this, messenger())}) {
  messenger().configure({.mustProcessReceivedDataOnCurrentThread = true, .carriesCardData = true});
  // Done in the constructor, which finishes before start is called on the object, so the requests
  // are served before start does anything with the streams.
  serveTerminalRequests(parts_->port);
}

// Defined here because the unique_ptr needs the complete Parts to delete it, and the header only
// declares that type.
ICAdministration::~ICAdministration() = default;

std::shared_ptr<ICAdministration> ICAdministration::sharedChannel() { return sharedInstanceOf<ICAdministration>(); }
std::shared_ptr<ICAdministration> ICAdministration::init() { return start(new ICAdministration); }

// Passes null for the secondary pair, so the channel is started with the primary streams alone.
std::shared_ptr<ICAdministration> ICAdministration::initWithStreamIn(std::shared_ptr<InputStream> streamIn,
                                                                     std::shared_ptr<OutputStream> streamOut) {
  return initWithPrfaryInputStream(std::move(streamIn), std::move(streamOut), nullptr, nullptr);
}

std::shared_ptr<ICAdministration> ICAdministration::initWithPrfaryInputStream(
    std::shared_ptr<InputStream> inputStream, std::shared_ptr<OutputStream> outputStream,
    std::shared_ptr<InputStream> secondaryInputStream, std::shared_ptr<OutputStream> secondaryOutputStream) {
  return start(new ICAdministration, Streams{{std::move(inputStream), std::move(outputStream)},
                                             {std::move(secondaryInputStream), std::move(secondaryOutputStream)}});
}

// During a probe the session may be open while the terminal has not yet answered, so this stays
// false until open has finished. Code that runs within the probe has to ask the base class
// instead, as probeForPLK does.
bool ICAdministration::isAvailable() const { return ICIKORDevice::isAvailable() && !isProbing_; }

OpenResult ICAdministration::open() {
  const Log log = enter("open");
  // A second caller waits here for the first one's attempt to end. If that succeeded, it finds the
  // channel available and returns ready without connecting again; if not, it makes an attempt of
  // its own.
  const std::lock_guard turn(openTurn_);
  if (isAvailable()) {
    log.trace("%s Administration Channel is already open [skipping]");
    return OpenResult::ready;
  }
  // Values and printer jobs left from the earlier session must not be taken for those of the
  // terminal about to be connected.
  cleanUpCachedData();
  // Set before connecting; otherwise the channel would look available between the opening of the
  // session and the first answer. It can be cleared after any outcome, because a failed probe has
  // closed the streams by then.
  isProbing_ = true;
  tryConnectOnComThread(getWantedDevice());
  const OpenResult result = probeForPLK();
  isProbing_ = false;
  return result;
}

// Expects the connection attempt to be over and isProbing_ to be set. Without a session it tells a
// missing terminal from one that is there but gave no session, and sends no probe in either case.
OpenResult ICAdministration::probeForPLK() {
  const Log log = enter("_probeForPLK");
  if (!ICIKORDevice::isAvailable()) {
    if (!Terminals::isAvailable()) {
      log.debug("%s Failed to open Administration Channel - Companion Not Detected");
      return OpenResult::noTerminal;
    }
    log.debug("%s Administration Channel is unavailable - Failed to open {} session", protocolName());
    return OpenResult::sessionFailed;
  }

  int probes = 0;
  while (probes < kMaxProbes && Terminals::isAvailable()) {
    // The count goes up inside this log call, so the line cannot be removed without moving the
    // increment: a silent terminal would then keep the loop running for as long as it stays
    // connected.
    log.trace("%s Probing For PLK #{}", ++probes);
    if (parts_->terminal.answersProbe()) {
      log.debug("%s Administration Channel Ready");
      return OpenResult::ready;
    }
  }
  // Without this the session would still be open when open clears isProbing_, and a terminal that
  // never answered would be reported as available.
  cleanUpStreams();
  // The count is tested before the connection. Fifteen unanswered probes give noAnswer, even if
  // the terminal is unplugged during the last one; a terminal that goes away during the fourth
  // ends the loop with a count of 4 and gives sessionFailed.
  if (probes == kMaxProbes) {
    log.debug("%s Administration Channel Not Available - TIMEOUT");
    return OpenResult::noAnswer;
  }
  // The loop ended early because the terminal was gone, so finding it here again means that it
  // came back in between.
  log.debug("%s Failed to open Administration Channel - {}",
            Terminals::isAvailable() ? "Unexpected Failure" : "Companion Disconnected");
  return OpenResult::sessionFailed;
}

void ICAdministration::close() {
  enter("close");
  cleanUpCachedData();
  cleanUpStreams();
}

// Also forgets the power settings, so the next call of backlightTimeout or suspendTimeout asks the
// terminal again. The base class version must still be called for its own data.
void ICAdministration::cleanUpCachedData() {
  parts_->terminal.forgetPowerSettings();
  parts_->printerJobs.removeAll();
  ICIKORDevice::cleanUpCachedData();
}

// A delegate that is a ConfLogReceiver gets the line instead of the base class, not in addition to
// it. Serial data is decided separately below, so a delegate may take one kind and leave the
// other.
void ICAdministration::logEntry(const std::string& text, Severity severity) {
  if (const auto receiver = delegate<ConfLogReceiver>()) return receiver->confLogEntry(text, severity);
  ICIKORDevice::logEntry(text, severity);
}

void ICAdministration::logSerialData(ByteView data, bool incomming) {
  if (const auto receiver = delegate<ConfSerialDataReceiver>()) return receiver->confSerialData(data, incomming);
  ICIKORDevice::logSerialData(data, incomming);
}

bool ICAdministration::isIdle() { return parts_->terminal.isIdle(); }
bool ICAdministration::setDate() { return parts_->terminal.setDate(); }
std::optional<platform::WallTime> ICAdministration::getDate() { return parts_->terminal.getDate(); }
ICSpmInformation ICAdministration::getInformation() { return parts_->terminal.getInformation(); }
std::string ICAdministration::getFullSerialNumber() { return parts_->terminal.getFullSerialNumber(); }
bool ICAdministration::enableKeypad(bool enable) { return parts_->terminal.enableKeypad(enable); }
bool ICAdministration::isKeypadEnabled() { return parts_->terminal.isKeypadEnabled(); }
bool ICAdministration::enableiPhoneCharging(bool enable) { return parts_->terminal.enableiPhoneCharging(enable); }
bool ICAdministration::simulateKey(std::uint64_t key) { return parts_->terminal.simulateKey(key); }
bool ICAdministration::sendMessage(ByteView message) { return parts_->terminal.sendMessage(message); }
void ICAdministration::reset(std::uint64_t parameter) { parts_->terminal.reset(parameter); }
void ICAdministration::suspend() { parts_->terminal.suspend(); }
bool ICAdministration::sendFile(const std::filesystem::path& path) { return sendFileToTerminal(parts_->port, path); }
void ICAdministration::startLocalDownload() { enter("startLocalDownload"); }
void ICAdministration::activateSoftware() { enter("activateSoftware"); }

std::int32_t ICAdministration::getPeripheralStatus(std::int32_t peripheral) {
  return parts_->terminal.getPeripheralStatus(peripheral);
}

bool ICAdministration::setServerConnectionState(bool connected) {
  return parts_->terminal.setServerConnectionState(connected);
}

bool ICAdministration::setBacklightTimeout(std::uint64_t backlightTimeout, std::uint64_t suspendTimeout) {
  return parts_->terminal.setBacklightTimeout(backlightTimeout, suspendTimeout);
}

// Shares its cached settings with suspendTimeout, so whichever of the two is called first does the
// asking for both.
std::int64_t ICAdministration::backlightTimeout() {
  enter("backlightTimeout");
  return parts_->terminal.cachedPowerSettings().backlightTimeout;
}

std::int64_t ICAdministration::suspendTimeout() {
  enter("suspendTimeout");
  return parts_->terminal.cachedPowerSettings().suspendTimeout;
}

// Reads the settings afresh instead of using the cache, since a level kept from an earlier call
// would be out of date.
std::int64_t ICAdministration::batteryLevel() {
  enter("batteryLevel");
  return parts_->terminal.readPowerManagementSettings().batteryLevel;
}

TmsResult ICAdministration::setTmsInformation(const ICTmsInformation& information) {
  return parts_->management.setTmsInformation(information);
}

ICTmsInformation ICAdministration::getTmsInformation() { return parts_->management.getTmsInformation(); }
bool ICAdministration::startRemoteDownload() { return parts_->management.startRemoteDownload(); }
KeyResult ICAdministration::validateEncryptionKey() { return parts_->management.validateEncryptionKey(); }
KeyResult ICAdministration::eraseEncryptionKey() { return parts_->management.eraseEncryptionKey(); }

// Keeps one part of the inventory and drops the rest. getSpmciVersion calls readInventory again
// for its part, so a caller who wants both makes two calls.
std::vector<ICSoftwareComponent> ICAdministration::getSoftwareComponents() {
  enter("getSoftwareComponents");
  return parts_->management.readInventory().components;
}

std::string ICAdministration::getSpmciVersion() {
  enter("getSpmciVersion");
  return parts_->management.readInventory().spmciVersion;
}

KeyResult ICAdministration::updateEncryptionKeyWithServerIP(std::string_view address, std::uint64_t port) {
  return parts_->management.updateEncryptionKeyWithServerIP(address, port);
}

KeyResult ICAdministration::updateEncryptionKeyWithServerByHostName(std::string_view hostName, std::uint64_t port) {
  return parts_->management.updateEncryptionKeyWithServerByHostName(hostName, port);
}

// Reduces the result to success or not. A caller who needs the reason for a failure has to use
// updateEncryptionKeyWithServerIP.
bool ICAdministration::updateKeyWithServerIP(std::string_view address, std::uint64_t port) {
  enter("updateKeyWithServerIP:andPort:");
  return updateEncryptionKeyWithServerIP(address, port) == kICAdministrationUpdateKeySuccess;
}

void ICAdministration::doTransaction(const ICDoTransactionRequest& request, ByteView data,
                                     std::uint64_t applicationNumber) {
  parts_->transaction.start(request, data, applicationNumber);
}

void ICAdministration::setDoTransactionTimeout(std::chrono::milliseconds timeout) {
  parts_->transaction.setTimeout(timeout);
}

std::chrono::milliseconds ICAdministration::getDoTransactionTimeout() const { return parts_->transaction.timeout(); }

bool ICAdministration::submitSignatureWithImage(const std::optional<Image>& image) {
  return parts_->signature.submit(image);
}

// Despite the name, true means that the bitmap is withheld. The getter and the setter both pass
// the value on without negating it, so they must be changed together or not at all.
bool ICAdministration::shouldPrintSignature() const { return parts_->signature.withholdsBitmap(); }
void ICAdministration::setShouldPrintSignature(bool shouldPrint) { parts_->signature.setWithholdsBitmap(shouldPrint); }

iBPResult ICAdministration::iBPOpenPrinter() { return parts_->printer.open(); }
iBPResult ICAdministration::iBPClosePrinter() { return parts_->printer.close(); }
iBPResult ICAdministration::iBPPrintText(std::string_view text) { return parts_->printer.printText(text); }
iBPResult ICAdministration::iBPGetPrinterStatus() { return parts_->printer.status(); }
std::size_t ICAdministration::iBPMaxBitmapWidth() const { return iBPHelper::getMaxBitmapWidth(); }
std::size_t ICAdministration::iBPMaxBitmapHeight() const { return iBPHelper::getMaxBitmapHeight(); }

// Prints at the image's own size and to the left. A missing image is not refused here: it goes on
// with an empty size, and the result comes from the printer helper.
iBPResult ICAdministration::iBPPrintBitmap(const std::optional<Image>& image, bool lastBitmap) {
  const platform::Size size = image ? iBPHelper::sizeOf(*image) : platform::Size{};
  return iBPPrintBitmap(image, size, platform::TextAlignment::left, lastBitmap);
}

iBPResult ICAdministration::iBPPrintBitmap(const std::optional<Image>& image, platform::Size size,
                                           platform::TextAlignment alignment, bool lastBitmap) {
  return parts_->printer.printBitmap(image, size, alignment, lastBitmap);
}

// A missing name or image is passed on as it is, so the result for it also comes from the printer
// helper.
iBPResult ICAdministration::iBPStoreLogoWithName(std::optional<std::string_view> name,
                                                 const std::optional<Image>& image) {
  return parts_->printer.storeLogo(name, image);
}

iBPResult ICAdministration::iBPPrintLogoWithName(std::optional<std::string_view> name) {
  return parts_->printer.printLogo(name);
}

}  // namespace tessaro::ikor

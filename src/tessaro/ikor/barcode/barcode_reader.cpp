// The channel's life cycle: creation, power, reset, servicing and the terminal's leaving.
#include "tessaro/ikor/barcode/barcode_reader.h"

#include "tessaro/ikor/barcode/configuration.h"
#include "tessaro/ikor/barcode/parameters.h"
#include "tessaro/ikor/peer_names.h"

namespace tessaro::ikor {
namespace {

/// Whatever it holds, this message calls for the default configuration.
constexpr Tag kRawDataReceived = 0x60020009;
constexpr auto kStartUpTimeout = 1s;

}  // namespace

// The predicate reads currentScanMode_ afresh at each call, so a change of mode takes effect
// without telling events_. events_ is declared before link_ and therefore destroyed after it,
// which keeps it alive for the frame callback that link_ holds.
ICBarCodeReader::ICBarCodeReader()
    : ICIKORDevice("ICBarCodeReader", kBarcodeProtocol, Connects::whenOpened),
      events_(*this, [this] { return currentScanMode_ == kWithoutRepeatsMode; }),
      link_(*this, messenger(), [this](ByteView frame) { events_.receive(frame); }) {
  messenger().configure({.mustProcessReceivedDataOnCurrentThread = true});
  const auto onRawData = [this](const Message&) {
    logEntry("Recevied raw data !", Severity::warn);
    // This only queues frames, so the handler does not hold up its thread waiting for the scanner.
    writeDefaultConfiguration(link_);
  };
  messenger().addAction(kRawDataReceived, {"_onRawDataReceived:", onRawData});
}

std::shared_ptr<ICBarCodeReader> ICBarCodeReader::sharedICBarCodeReader() {
  return sharedInstanceOf<ICBarCodeReader>();
}
std::shared_ptr<ICBarCodeReader> ICBarCodeReader::init() { return start(new ICBarCodeReader); }

Log ICBarCodeReader::begin(std::string_view operation) {
  Log operationLog = log(operation);
  operationLog.debug("%s ");
  return operationLog;
}

// The turn is held to the end, so a second caller waits and then finds the channel open instead of
// connecting again. Blocks for the connection, for the start-up event and for the configuration
// check.
PowerOnResult ICBarCodeReader::powerOn() {
  const Log log = begin("powerOn");
  const std::lock_guard turn(powerOnTurn_);
  if (isAvailable()) {
    log.trace("%s Scanner already started [skipping]");
    return PowerOnResult::ready;
  }
  cleanUpCachedData();
  // Counted before connecting, so that a start-up reported while the channel is still opening is
  // not missed by the wait below.
  const std::uint64_t earlierStartUps = events_.startUps();
  if (!tryConnectOnComThread(getWantedDevice())) {
    log.error("%s Failed to open barcode channel");
    return PowerOnResult::noAnswer;
  }

  // The terminal is asked about the scanner only if no start-up event came. True goes on, false
  // ends as scannerNotReady, and an empty answer, meaning that the terminal gave no status, ends
  // as noAnswer.
  const std::optional<bool> isReady = waitForStartUp(earlierStartUps, log) ? true : cradle_.isScannerReady();
  if (isReady != true) {
    log.warn("%s Unable to power on the scanner: scanner not ready");
    powerOff();
    return isReady.has_value() ? PowerOnResult::scannerNotReady : PowerOnResult::noAnswer;
  }
  requestClientConfiguration();
  return PowerOnResult::ready;
}

// The count must be read before the step that starts the scanner, or a quick start-up would
// already be included in it and the wait would run its full second. The link is released again on
// either outcome.
bool ICBarCodeReader::waitForStartUp(std::uint64_t earlierStartUps, const Log& log) {
  link_.setSuspended(true);
  const bool hasStarted = events_.waitForStartUp(earlierStartUps, kStartUpTimeout);
  link_.setSuspended(false);
  if (!hasStarted) log.trace("%s No Scanner Startup Event Received");
  return hasStarted;
}

void ICBarCodeReader::powerOff() {
  begin("powerOff");
  // The queue must run dry before the streams go, or frames still waiting would have no way out.
  link_.waitUntilIdle();
  cleanUpCachedData();
  cleanUpStreams();
}

// Frames queued earlier also have to go before this returns, not just this command.
void ICBarCodeReader::sendAndDrain(iscp::Address command) {
  link_.send(iscp::command(command));
  link_.waitUntilIdle();
}

void ICBarCodeReader::powerDown() {
  begin("powerDown");
  // Drops what is still waiting, whereas suspend and hibernate let earlier frames go out first.
  link_.cancelQueued();
  sendAndDrain(iscp::kPowerDown);
  cleanUpCachedData();
}

void ICBarCodeReader::suspend() {
  begin("suspend");
  sendAndDrain(iscp::kSuspend);
}

void ICBarCodeReader::hibernate() {
  begin("hibernate");
  sendAndDrain(iscp::kHibernate);
}

void ICBarCodeReader::resume() { begin("resume"); }

void ICBarCodeReader::softReset() {
  const Log log = begin("softReset");
  // Goes ahead of the queue, so the trigger keys are turned off without waiting for frames queued
  // earlier.
  cradle_.disableTriggerAtOnce();
  log.trace("%s Sending Reset Frame...");
  const std::uint64_t earlierStartUps = events_.startUps();
  sendAndDrain(iscp::kReset);
  // The outcome is ignored: the configuration check follows even if no start-up event arrived in
  // time.
  waitForStartUp(earlierStartUps, log);
  log.trace("%s Reset Done !");
  requestClientConfiguration();
  cleanUpCachedData();
}

// Either way the delegate gets its configurationRequest: directly if the marker record matches,
// otherwise from writeDefaultConfiguration once its frames are queued.
void ICBarCodeReader::requestClientConfiguration() {
  enter("_requestClientConfiguration");
  cleanUpCachedData();
  if (!needsDefaultConfiguration(link_)) return requestApplicationSettings(*this);
  begin("applyDefaultConfigurationInternal");
  resetToDefaults();
}

void ICBarCodeReader::applyDefaultConfiguration() {
  log("applyDefaultConfiguration").debug("%s Force to apply default confiiguration");
  resetToDefaults();
}

void ICBarCodeReader::resetToDefaults() {
  cleanUpCachedData();
  begin("_sendFactoryReset");
  sendFactoryReset(link_, iscp::kFactoryReset);
  writeDefaultConfiguration(link_);
}

void ICBarCodeReader::sendFactoryReset2() {
  begin("_sendFactoryReset2");
  // This also sets the marker record to 0, which is why the next configuration check finds a
  // mismatch and writes the defaults.
  sendFactoryReset(link_, iscp::kOtherFactoryReset);
}

void ICBarCodeReader::unlockAllParameters() {
  link_.send(iscp::command(iscp::kParameterLock, {0}));
  link_.waitUntilIdle();
}

void ICBarCodeReader::playSuccessFeedback() {
  begin("_playSuccessFeedback");
  link_.send(iscp::command(iscp::kSuccessFeedback, {1}));
}

void ICBarCodeReader::multiCodeSetup() { writeMultiCodeSetUp(link_); }

void ICBarCodeReader::setPersistantData(std::string_view name, ByteView data) {
  begin("_setPersistantData:withData:");
  link_.send(iscp::writeRecord(name, data));
}

std::optional<Bytes> ICBarCodeReader::getPersistantData2(std::string_view name) { return readRecord(link_, name); }

// The scan mode falls back to continuous rather than unknown, so the predicate given to events_
// turns false and repeats are no longer held back. The imager mode and firmware version become
// unknown and have to be read again.
void ICBarCodeReader::cleanUpCachedData() {
  currentScanMode_ = kContinuousMode;
  currentImagerMode_ = kUnknownMode;
  cradle_.forget();
  firmwareVersion_.set(std::nullopt);
  ICIKORDevice::cleanUpCachedData();
}

void ICBarCodeReader::onAccessoryDisconnect() {
  // The notice is ignored unless this channel has really lost its terminal.
  if (!hasLostTerminal()) return;
  begin("onAccessoryDisconnect:");
  // Cancelling first leaves the wait below with no more than what is already under way.
  link_.cancelQueued();
  link_.waitUntilIdle();
  ICIKORDevice::onAccessoryDisconnect();
}

void ICBarCodeReader::logEntry(const std::string& text, Severity severity) {
  if (const auto receiver = delegate<BarcodeLogReceiver>()) return receiver->barcodeLogEntry(text, severity);
  ICIKORDevice::logEntry(text, severity);
}

void ICBarCodeReader::logSerialData(ByteView data, bool incomming) {
  if (const auto receiver = delegate<BarcodeSerialDataReceiver>()) return receiver->barcodeSerialData(data, incomming);
  ICIKORDevice::logSerialData(data, incomming);
}

}  // namespace tessaro::ikor

/*
 * Drives both Bluetooth links: it checks whether a scan or connection may start, hands the work to
 * the transport, and turns the transport's callbacks into controller state, communication mode and
 * events. Either link sends the start-up command once it is connected. Low energy adds retries:
 * connectBTv4 sets a retry count, a time window and the peripheral, and the disconnect and error
 * callbacks use them to choose between a delayed reconnect and giving up. closeBTv4 zeroes the
 * count, so a deliberate close is not followed by another attempt.
 */
#include "tessaro/navok/engine/bluetooth_controller.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/navok/engine/engine.h"

namespace tessaro::navok {
namespace {

using enum GlobalEmvEnum;

// Floor for the caller's connect time-out: 3 becomes 5, while 30 stays 30.
constexpr int kShortestConnectTimeout = 5;
constexpr int kCharacteristicTimeout = 5;
// Serves as both time-outs of a reconnect attempt, so the characteristics get 10 seconds there
// instead of the 5 of the first attempt.
constexpr int kReconnectTimeout = 10;
constexpr auto kReconnectDelay = 2100ms;
constexpr auto kTimeToDropLink = 600ms;

// The transport's integer codes are cast straight to these two enums, so the numbers must stay in
// step with what it sends.
enum class BTv2Error { sessionNotOpened = 0, notPaired = 1 };
enum class BTv4Error {
  failedToConnect = 0,
  systemFailure = 1,
  timedOut = 2,
  failure01 = 3,
  abandoned = 4,
  notAPeripheral = 5,
  gaveUp = 6,
  failure03 = 7
};

}  // namespace

BluetoothTransport& EmvDevice_BluetoothController::link() const { return engine_.transport().bluetooth(); }

bool EmvDevice_BluetoothController::isUsingBTv2() const { return isMonitoringBTv2_ || link().isConnectedBTv2Device(); }

bool EmvDevice_BluetoothController::isUsingBTv4() const {
  return isMonitoringBTv4_ || isConnectingBTv4Device_ || link().isConnectedBTv4Device();
}

// The session, on either link.

void EmvDevice_BluetoothController::sendStartUpCommand() {
  constexpr Command kStartUp = Command::kCmdSet_BluetoothStartUp_0x55;
  // A gate that is not open drops the command; it is neither kept for later nor reported here.
  if (engine_.sender.isAllowToSendCommand(kStartUp) != Sender::Gate::open) return;
  engine_.sender.send(kStartUp, {0x55, 0x07, 0x00, 0x3F, 0x00, 0x00, 0x03, 0xE8, 0x01, 0xCE});
}

void EmvDevice_BluetoothController::failStartUp() {
  if (link().isConnectedBTv2DeviceWithProtocolOfNAVOK()) {
    // When the mode allows the disconnect, closeBTv2 raises the disconnected event, which
    // therefore comes ahead of the error.
    disconnectBTv2();
    engine_.raiseError(btV2FailToStart, "EmvDeviceErrorType_BTv2FailToStart: Startup command no response");
  }
  if (link().isConnectedBTv4Device()) {
    disconnectBTv4AndResetState();
    engine_.raiseError(btV4FailToStart, "EmvDeviceErrorType_BTv4FailToStart: Startup command no response");
  }
}

void EmvDevice_BluetoothController::forceDisconnectBT() {
  // Other cores are sent nothing; disconnectBTv4 still waits its 600 ms and then closes the link
  // from this side.
  if (engine_.state.product.core() == ApiCore::current)
    engine_.sender.send(Command::HostCmd_ForceDisconnectBT_0x802A, {});
}

// Classic.

bool EmvDevice_BluetoothController::mayUseBTv2() {
  // A refusal is silent, unlike most of those in mayUseBTv4, so a scan or connect call can end
  // without an event.
  return engine_.modes.isValidMode_BTv2() && !link().isConnectedBTv2Device();
}

void EmvDevice_BluetoothController::scanBTv2(const std::vector<std::string>& names,
                                             const std::vector<std::string>& protocolStrings, int scanTimeout) {
  engine_.updateClientSetting();
  if (!mayUseBTv2()) return;
  // Set before the scan starts, because onBTv2DeviceListRefresh drops lists while this is false.
  isMonitoringBTv2_ = true;
  link().scanBTv2Device(names, protocolStrings, scanTimeout);
}

void EmvDevice_BluetoothController::stopScanBTv2() {
  isMonitoringBTv2_ = false;
  link().stopScanBTv2();
}

void EmvDevice_BluetoothController::connectBTv2(const BluetoothDevice& accessory) {
  if (mayUseBTv2()) link().connectBTv2(accessory);
}

void EmvDevice_BluetoothController::disconnectBTv2() {
  if (!engine_.modes.isValidMode_BTv2()) return;
  engine_.forceStopOtaController();
  engine_.ResetTimerAndResetTempData();
  engine_.updateControllerState(ControllerState::commLinkUninitialized);
  closeBTv2();
}

void EmvDevice_BluetoothController::closeBTv2() {
  if (!engine_.modes.isValidMode_BTv2()) return;
  stopScanBTv2();
  // Read before the session is reset, which may change the answer. Only a device that was
  // connected gets a disconnected event.
  const bool wasConnected = link().isConnectedBTv2Device();
  link().closeBTv2SessionAndReset();
  engine_.modes.setCommMode(CommunicationMode::unknown);
  if (wasConnected) onBTv2DeviceDisconnected();
}

void EmvDevice_BluetoothController::onBTv2ScanTimeout() {
  isMonitoringBTv2_ = false;
  engine_.raise({.name = CallbackName::onBTv2ScanTimeout});
}

void EmvDevice_BluetoothController::onBTv2DeviceConnected() {
  engine_.modes.setCommMode(CommunicationMode::btV2);
  engine_.timer.stop();
  engine_.updateControllerState(ControllerState::idle);
  sendStartUpCommand();
}

void EmvDevice_BluetoothController::onBTv2DeviceDisconnected() {
  engine_.raise({.name = CallbackName::onBTv2Disconnected});
}

void EmvDevice_BluetoothController::onBTv2DeviceListRefresh(const std::vector<std::string>&,
                                                            const BluetoothDevices& found) {
  if (!isMonitoringBTv2_ || link().isConnectedBTv2Device()) return;
  engine_.raise({.name = CallbackName::onBTv2DeviceListRefresh, .devices = found});
}

void EmvDevice_BluetoothController::onBTv2Error(int code) {
  switch (static_cast<BTv2Error>(code)) {
    case BTv2Error::sessionNotOpened:
      return engine_.raiseError(btV2FailToStart, "EmvDeviceErrorType_BTv2FailToStart: Failed to open session.");
    case BTv2Error::notPaired:
      return engine_.raiseError(
          btV2FailToStart, "EmvDeviceErrorType_BTv2FailToStart: Device has not yet been connected in iOS Settings.");
  }
  // Both named codes return from the switch, so only other codes get here: they raise no error and
  // close the link a second later.
  platform::RunLoop::current().postAfter(1s, engine_.locked([this] { closeBTv2(); }));
}

// Low energy.

bool EmvDevice_BluetoothController::mayUseBTv4() {
  // The first obstacle found is the only one reported. A mode that does not allow BTv4 is the one
  // refusal that raises nothing here.
  if (link().isCBCentralManagerStatePoweredOff()) {
    engine_.raise({.name = CallbackName::onRequestEnableBluetoothInSettings});
  } else if (link().isBluetoothUnsupported()) {
    engine_.raiseError(btV4Unsupported, "EmvDeviceErrorType_BTv4Unsupported");
  } else if (link().isConnectedBTv4Device()) {
    engine_.raiseError(btV4AlreadyConnected, "EmvDeviceErrorType_BTv4AlreadyConnected");
  } else {
    return engine_.modes.isValidMode_BTv4();
  }
  return false;
}

void EmvDevice_BluetoothController::scanBTv4(const std::vector<std::string>& namePrefixes, int scanTimeout) {
  engine_.updateClientSetting();
  if (!mayUseBTv4()) return;
  isMonitoringBTv4_ = true;
  link().scanBTv4Devices(namePrefixes, scanTimeout, 0);
}

void EmvDevice_BluetoothController::stopScanBTv4(bool checksMode) {
  if (!checksMode || engine_.modes.isValidMode_BTv4()) stopScanAndClearFoundPeripheralsBTv4();
}

void EmvDevice_BluetoothController::stopScanAndClearFoundPeripheralsBTv4() {
  isMonitoringBTv4_ = false;
  // Since the connecting flag goes too, connectBTv4 must test it before this call and set it
  // after.
  isConnectingBTv4Device_ = false;
  link().stopScanBTv4();
  link().clearFoundPeripherals();
}

void EmvDevice_BluetoothController::connectBTv4withUUID(const Value& uuid, int connectTimeout) {
  if (!mayUseBTv4()) return;
  if (uuid.isNull()) return engine_.raiseError(invalidInput, "EmvDeviceErrorType_InvalidInput: UUID is null.");
  const auto text = uuid.text();
  if (!text) {
    return engine_.raiseError(invalidDataFormat,
                              "EmvDeviceErrorType_InvalidInput_InvalidDataFormat: UUID need to be NSString data type.");
  }
  if (text->empty()) return engine_.raiseError(invalidInput, "EmvDeviceErrorType_InvalidInput: UUID is empty.");

  // Kept in the member because onBTv4PeripheralRetrievedByUUID may make the connection later and
  // has no time-out of its own.
  connectBTv4Timeout_ = std::max(connectTimeout, kShortestConnectTimeout);
  const auto peripherals = link().retrievePeripheralsWithUUID(*text);
  if (!peripherals) return failBTv4(fmt::format("Do not found peripheral with UUID: '{}'.", *text));
  // An empty list is not a failure, unlike a missing one: nothing starts here, and the retrieval
  // callback can still bring the peripheral.
  if (!peripherals->empty()) connectBTv4(peripherals->front(), connectBTv4Timeout_);
}

void EmvDevice_BluetoothController::onBTv4PeripheralRetrievedByUUID(const BluetoothDevices& peripherals) {
  if (peripherals.empty()) return failBTv4("Do not found peripheral. Error 01.");
  connectBTv4(peripherals.front(), connectBTv4Timeout_);
}

void EmvDevice_BluetoothController::connectBTv4(const BluetoothDevice& peripheral, int connectTimeout) {
  if (!mayUseBTv4()) return;
  if (isConnectingBTv4Device_) {
    return engine_.raiseError(illegalStateException,
                              "EmvDeviceErrorType_IllegalStateException: Can only connect one BTv4 device.");
  }
  engine_.modes.setCommMode(CommunicationMode::btV4);
  // Refilled for each new connection, since closeBTv4 and earlier reconnects leave it lower.
  connectRetryCountBTv4_ = kConnectRetries;
  stopScanAndClearFoundPeripheralsBTv4();
  // The mode is already btV4 at this point; failBTv4 puts it back to unknown.
  if (!peripheral) return failBTv4("Peripheral is null.");

  isConnectingBTv4Device_ = true;
  connectBTv4Timeout_ = std::max(connectTimeout, kShortestConnectTimeout);
  // Limits reconnects after a lost link. With a time-out of 30, a loss after 12 seconds is tried
  // again if retries are left, and one after 31 seconds is not.
  connectionWindowEnd_ = platform::deadlineAfter(std::chrono::seconds(connectBTv4Timeout_));
  connectingPeripheral_ = peripheral;
  link().connectBTv4(peripheral, connectBTv4Timeout_, kCharacteristicTimeout);
}

// Leaves the retry count and the window as they are, so a link that drops soon after connecting is
// still reconnected instead of being reported as lost.
void EmvDevice_BluetoothController::onBTv4DeviceConnected() {
  engine_.timer.stop();
  engine_.updateControllerState(ControllerState::waitingForResponse);
  engine_.modes.setCommMode(CommunicationMode::btV4);
  isConnectingBTv4Device_ = false;
  link().clearFoundPeripherals();
  sendStartUpCommand();
}

void EmvDevice_BluetoothController::disconnectBTv4() {
  if (!engine_.modes.isValidMode_BTv4()) return;
  engine_.timer.stop();
  // Without a connected reader there is nobody to ask, so a pending attempt is dropped at once,
  // without the delay.
  if (!link().isConnectedBTv4Device()) return disconnectBTv4AndResetState();
  forceDisconnectBT();
  engine_.later(kTimeToDropLink, [this] { disconnectBTv4AndResetState(); });
}

void EmvDevice_BluetoothController::disconnectBTv4AndResetState() {
  // If there was nothing to close, the engine keeps its state, though the scan is stopped and the
  // retries are gone by then.
  if (!closeBTv4()) return;
  engine_.resetEmvDeviceController(true);
  engine_.updateControllerState(ControllerState::commLinkUninitialized);
}

bool EmvDevice_BluetoothController::closeBTv4() {
  stopScanAndClearFoundPeripheralsBTv4();
  // Must be zero before the link goes down, or the disconnect callback would take the loss for an
  // accident and could connect again.
  connectRetryCountBTv4_ = 0;
  connectingPeripheral_.reset();
  const bool isInMode = engine_.modes.getCurrentCommMode() == CommunicationMode::btV4;
  // Any one of the three signs is enough, so an attempt that has not yet become a connection is
  // closed too.
  if (!isInMode && !link().isConnectingPeripheral() && !link().isConnectedBTv4Device()) return false;
  reconnect_.cancel();
  engine_.modes.setCommMode(CommunicationMode::unknown);
  link().disconnectBTv4();
  return true;
}

void EmvDevice_BluetoothController::onBTv4DeviceDisconnectedWithDict(const Value&) {
  // No retries left means a closed link or a last attempt already spent, and the loss is reported
  // as a plain disconnect.
  if (connectRetryCountBTv4_ < 1) return engine_.raise({.name = CallbackName::onBTv4Disconnected});
  if (platform::now() < connectionWindowEnd_) return scheduleReconnect();
  // Cancels the reconnect timer in every case; closeBTv4 does so only when it finds something to
  // close.
  giveUpConnecting();
  closeBTv4();
  reportConnectTimeout();
}

void EmvDevice_BluetoothController::scheduleReconnect() {
  reconnect_ = platform::RunLoop::main().postAfter(kReconnectDelay, engine_.locked([this] { reconnectBTv4(); }));
}

void EmvDevice_BluetoothController::reconnectBTv4() {
  // The device may have connected during the 2.1 second delay; then no retry is spent.
  if (link().isConnectedBTv4Device()) return;
  --connectRetryCountBTv4_;
  link().connectBTv4(connectingPeripheral_, kReconnectTimeout, kReconnectTimeout);
  // The count runs from 8 to 0, and the eighth attempt is the last to need the peripheral. The
  // next loss is then reported instead of retried.
  if (connectRetryCountBTv4_ == 0) connectingPeripheral_.reset();
}

void EmvDevice_BluetoothController::giveUpConnecting() {
  reconnect_.cancel();
  stopScanAndClearFoundPeripheralsBTv4();
}

void EmvDevice_BluetoothController::reportConnectTimeout() {
  // A device that is connected after all keeps its controller state, but the time-out event still
  // goes out.
  if (!link().isConnectedBTv4Device()) engine_.updateControllerState(ControllerState::commLinkUninitialized);
  engine_.raise({.name = CallbackName::onBTv4ConnectTimeout});
}

void EmvDevice_BluetoothController::failBTv4(std::string_view reason) {
  engine_.modes.setCommMode(CommunicationMode::unknown);
  engine_.updateControllerState(ControllerState::commLinkUninitialized);
  engine_.raiseError(btV4FailToStart, fmt::format("EmvDeviceErrorType_BTv4FailToStart: {}", reason));
}

void EmvDevice_BluetoothController::onBTv4ScanTimeout(const BluetoothDevices&, const std::vector<int>&) {
  // Cleared even when a device is connected. A scan that was already stopped raises no time-out
  // event.
  const bool wasMonitoring = std::exchange(isMonitoringBTv4_, false);
  if (link().isConnectedBTv4Device()) return;
  engine_.updateControllerState(ControllerState::commLinkUninitialized);
  engine_.modes.setCommMode(CommunicationMode::unknown);
  if (wasMonitoring) engine_.raise({.name = CallbackName::onBTv4ScanTimeout});
}

void EmvDevice_BluetoothController::onBTv4DeviceListRefreshWithDict(const BluetoothDevices& foundPeripherals) {
  // Unlike the BTv2 list, this one ignores the monitoring flag, and an empty list is not passed
  // on.
  if (link().isConnectedBTv4Device() || foundPeripherals.empty()) return;
  engine_.raise({.name = CallbackName::onBTv4DeviceListRefresh, .devices = foundPeripherals});
}

void EmvDevice_BluetoothController::onBTv4WillRestoreState(const Value&) {
  if (!link().isConnectedBTv4Device()) return;
  engine_.updateControllerState(ControllerState::idle);
  engine_.modes.setCommMode(CommunicationMode::btV4);
}

void EmvDevice_BluetoothController::onBTv4Error(int code) {
  const auto error = static_cast<BTv4Error>(code);
  // The cast accepts any integer, so codes outside 0 to 7 are dropped here, before they can stop a
  // scan or a reconnect.
  if (error < BTv4Error::failedToConnect || error > BTv4Error::failure03) return;
  const bool isWorthRetrying = error == BTv4Error::failedToConnect || error == BTv4Error::systemFailure;
  // Only the count matters on this path; the connection window is tested when a link is lost, not
  // when an attempt fails.
  if (isWorthRetrying && connectRetryCountBTv4_ > 0) return scheduleReconnect();

  giveUpConnecting();
  switch (error) {
    case BTv4Error::failedToConnect:
      return failBTv4("Failed to connect (FIL1).");
    case BTv4Error::systemFailure:
      return failBTv4("Failed to connect (SYS1).");
    case BTv4Error::timedOut:
      // Closing comes first, so that the connected check in reportConnectTimeout follows the
      // request to disconnect.
      closeBTv4();
      return reportConnectTimeout();
    case BTv4Error::failure01:
      return failBTv4("01.");
    // Ends the scan and the retries through giveUpConnecting above, without an event or a change
    // of mode.
    case BTv4Error::abandoned:
      return;
    case BTv4Error::notAPeripheral:
      return failBTv4("NotTheClassOfCBPeripheral.");
    case BTv4Error::gaveUp:
      return reportConnectTimeout();
    case BTv4Error::failure03:
      return failBTv4("03.");
  }
}

}  // namespace tessaro::navok

/*
 * Turns commands into frames and hands them, with scan and connection requests, to the classic and
 * the low-energy link. A send takes the stack's lock, checks the connection, clears the debug
 * texts, builds the frame with frameOf and writes it. Classic frames of the byte format are cut
 * into timed blocks, and two low-energy clients get theirs as steps in a queue. That queue moves
 * on through events_.afterWrite, which a step sets and which must be empty again before runSteps
 * can take the next one.
 */
#include "tessaro/navok/transport/bluetooth_paths.h"

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/navok/peer_names.h"
#include "tessaro/navok/transport/frames.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

namespace console = platform::console;

constexpr int kDefaultBlockSize = 100;
constexpr double kDefaultBlockDelay = 0.15;

// An absent optional compares below every number, so no value, 0 and -5 all give 100, while 20
// stays 20.
std::size_t blockSizeOf(const BluetoothWriteOptions& options) {
  return options.blockSize > 0 ? *options.blockSize : kDefaultBlockSize;
}

/// The acknowledgements after which a host of client code 11 wants to know that they have been written.
bool isReportedAcknowledgement(const ByteCommand& command) {
  const ByteView data = command.dataOut;
  return command.cCmdID == kAckCommand && ((data.size() == 1 && data[0] == 1) || (data.size() == 9 && data[0] == 7));
}

}  // namespace

// The result is built in place, since a lock_guard cannot be moved, and as a temporary it holds
// the lock until the call on the link has returned. Methods that already hold the lock come
// through here too, so one thread must be able to take it twice.
BluetoothPaths::Locked<GA_GenericBTv2Controller> BluetoothPaths::classic() const {
  return {std::lock_guard(workers_.lock()), *links_.classic};
}

BluetoothPaths::Locked<GA_GenericBTv4Controller> BluetoothPaths::lowEnergy() const {
  return {std::lock_guard(workers_.lock()), *links_.lowEnergy};
}

void BluetoothPaths::attachLinks() {
  if (link_.builder.profile.isEnableBTv2) classic()->setDelegate(&events_, link_.clientCode());
  if (link_.builder.profile.isEnableBTv4) lowEnergy()->setDelegate(&events_, link_.clientCode());
}

// The delegate goes before the session is closed, so that the closing is not reported through it.
void BluetoothPaths::releaseLinks() {
  classic()->setDelegate(nullptr, link_.clientCode());
  classic()->closeBTv2SessionAndReset();
  lowEnergy()->setDelegate(nullptr, link_.clientCode());
}

void BluetoothPaths::updateClientSetting() {
  // The settings are renewed first, because attachLinks reads the enable flags and the client code
  // that result from them.
  const std::lock_guard guard(workers_.lock());
  link_.updateClientSetting();
  attachLinks();
}

// Ordinary channel frames leave at the early return; only raw and init commands reach
// Debug_SendHexString. Raw data goes out untouched, while an init frame is stuffed, and its hex
// text shows the stuffed bytes. Other client codes yield empty data, which the senders still pass
// on.
Bytes BluetoothPaths::frameOf(const ChannelCommand& command) {
  if (link_.clientCode() != ClientCode::currentFirmware) {
    console::write("Do not yet implemented this part for other ClientCode");
    return {};
  }
  const bool isRaw = command.apiCommandID == kRawCommandID;
  Bytes frame = isRaw ? command.apiCommandData : link_.builder.getWholeCommandData_C11(command);
  // A channel frame is delimited by its length field, and needs no stuffing.
  if (!isRaw && command.apiCommandID != kInitCommandID) return frame;
  if (!isRaw) frame = addByteStuffing(frame);
  link_.builder.Debug_SendHexString = toHexUpper(frame);
  return frame;
}

Bytes BluetoothPaths::frameOf(const ByteCommand& command) {
  const Bytes frame = link_.builder.getWholeCommandData(command, Medium::bluetooth).value_or(Bytes{});
  const bool stuffs = link_.clientCode() == kStuffedC05Client || link_.clientCode() == ClientCode::currentFirmware;
  return stuffs && command.cCmdID != kRawCommand ? addByteStuffing(frame) : frame;
}

void BluetoothPaths::sendBTv2Data(const ChannelCommand& command, const BluetoothWriteOptions& options) {
  const std::lock_guard guard(workers_.lock());
  if (!isConnectedBTv2Device()) return console::write("BTv2 device has not yet been connected to the App.");
  // This has to precede frameOf, which may store the hex text of this very command.
  link_.clearDebugTexts();
  classic()->sendBTv2Data(frameOf(command), blockSizeOf(options));
  link_.reportAudioState(AudioState::sending);
}

void BluetoothPaths::sendBTv2Data_OldCmdFormat(std::uint8_t cCmdID, bool isResend, ByteView data,
                                               const BluetoothWriteOptions& options) {
  const std::lock_guard guard(workers_.lock());
  if (!isConnectedBTv2Device()) return;
  link_.clearDebugTexts();
  sendBTv2DataByBlock(frameOf(ByteCommand{cCmdID, isResend, data}), options);
  link_.history.record({.cCmdID = cCmdID, .isResend = isResend, .isSentAck = cCmdID == kAckCommand});
  link_.reportAudioState(AudioState::sending);
}

void BluetoothPaths::sendBTv2DataByBlock(const Bytes& frame, const BluetoothWriteOptions& options) {
  // Only a session in the readers' own protocol can choose its pace.
  const BluetoothWriteOptions pace = isConnectedBTv2DeviceWithProtocolOfNAVOK() ? options : BluetoothWriteOptions{};
  const std::size_t blockSize = blockSizeOf(pace);
  if (frame.size() <= blockSize) return classic()->sendBTv2Data(frame, blockSize);

  // A delay of 0 counts as given, unlike a block size of 0; an absent or negative one takes the
  // default.
  const auto delay =
      platform::fromSeconds(pace.sendNextBlockDelay >= 0 ? *pace.sendNextBlockDelay : kDefaultBlockDelay);
  ByteReader reader(frame);
  // Each block is timed from now, not from the block before it: 250 bytes in blocks of 100 at 0.15
  // s give 100, 100 and 50 bytes after 0, 0.15 and 0.3 s.
  for (int number = 0; !reader.atEnd(); ++number) {
    const Bytes block = toBytes(*reader.bytes(std::min(blockSize, reader.remaining())));
    // The task owns its block but only points to this object, which must therefore outlive it.
    workers_.postAfter(number * delay, [this, block, blockSize] { classic()->sendBTv2Data(block, blockSize); });
  }
}

void BluetoothPaths::sendBTv4Data(const ChannelCommand& command, const BluetoothWriteOptions& options) {
  const std::lock_guard guard(workers_.lock());
  if (!isConnectedBTv4Device()) return console::write("GALog_NotYetConnectBTv4");
  link_.clearDebugTexts();
  if (options.isBluetoothTesting) console::write("isBluetoothTesting == YES");
  lowEnergy()->sendBTv4Data(options.isBluetoothTesting ? command.apiCommandData : frameOf(command),
                            options.isWithResponse);
  link_.reportAudioState(AudioState::sending);
}

void BluetoothPaths::sendBTv4Data(std::uint8_t cCmdID, bool isResend, ByteView dataOut, int commandFormat,
                                  bool isWithResponse) {
  const std::lock_guard guard(workers_.lock());
  if (!isConnectedBTv4Device()) return;
  link_.clearDebugTexts();
  const ByteCommand command{cCmdID, isResend, dataOut, commandFormat};
  const Bytes frame = frameOf(command);
  link_.history.record({.cCmdID = cCmdID, .isResend = isResend});
  if (link_.clientCode() == kLowEnergyC08Client || link_.clientCode() == kLowEnergyC10Client) {
    // Reported before sendPackets, because that can run all its steps at once, including the one
    // that tells the delegate of a written acknowledgement.
    link_.reportAudioState(AudioState::sending);
    sendPackets(command, frame, isWithResponse);
  } else {
    lowEnergy()->sendBTv4Data(frame, isWithResponse);
    link_.reportAudioState(AudioState::sending);
  }
}

// New steps queue up behind those that still wait for a confirmation, and the closing runSteps
// then does nothing. With an idle queue and three packets that wait, the first goes out at once
// and each confirmation releases the next. If they do not wait, all three go out in one pass.
void BluetoothPaths::sendPackets(const ByteCommand& command, const Bytes& frame, bool isWithResponse) {
  // Steps that wait for no confirmation were left by a connection that has ended.
  if (!events_.afterWrite) steps_.clear();
  const bool isC08 = link_.clientCode() == kLowEnergyC08Client;
  // For kLowEnergyC08Client the waiting depends on writesWithResponse_, not on the isWithResponse
  // argument, which is only passed to the link.
  const bool waits = !isC08 || writesWithResponse_;
  const auto packets =
      isC08 ? repackageForC08_BLE_Array(frame, std::max(bleSubDataSize_, 1)) : std::vector<Bytes>{frame};
  for (const Bytes& packet : packets) {
    steps_.emplace_back([this, packet, waits, isWithResponse] {
      // Set before the write, so that a confirmation during the call finds it.
      if (waits) events_.afterWrite = [this] { runSteps(); };
      lowEnergy()->sendBTv4Data(packet, isWithResponse);
    });
  }
  if (isC08 && isReportedAcknowledgement(command)) {
    // Queued last, so it runs once the final packet is confirmed, or right after its write where
    // nothing waits.
    steps_.emplace_back([this] { events_.tellLowEnergy(&GA_BTv4ScanAndConnectionDelegate::onBTv4DidWriteData); });
  }
  runSteps();
}

// Stops at an empty queue or as soon as a step has set afterWrite. A step leaves the queue before
// it runs, because a confirmation during its write can lead back here and must find the next step
// in front.
void BluetoothPaths::runSteps() {
  while (!steps_.empty() && !events_.afterWrite) {
    const Step step = std::move(steps_.front());
    steps_.pop_front();
    step();
  }
}

void BluetoothPaths::setBTv2ScanAndConnectionDelegate(std::weak_ptr<GA_BTv2ScanAndConnectionDelegate> delegate) {
  const std::lock_guard guard(workers_.lock());
  events_.classicDelegate = std::move(delegate);
}

void BluetoothPaths::setBTv4ScanAndConnectionDelegate(std::weak_ptr<GA_BTv4ScanAndConnectionDelegate> delegate) {
  const std::lock_guard guard(workers_.lock());
  events_.lowEnergyDelegate = std::move(delegate);
}

bool BluetoothPaths::isConnectedBTv2Device() const { return classic()->isConnectedBTv2Device(); }

bool BluetoothPaths::isConnectedBTv2DeviceWithProtocolOfNAVOK() const {
  return classic()->isConnectedBTv2DeviceWithProtocolOfNAVOK();
}

BluetoothDevice BluetoothPaths::getConnectedEAAccessory() const { return classic()->getConnectedEAAccessory(); }

void BluetoothPaths::scanBTv2Device(const std::vector<std::string>& /*names*/,
                                    const std::vector<std::string>& /*protocolStrings*/, int /*pollingTimeout*/) {
  console::write("BTv2 is disabled.");
}

void BluetoothPaths::stopScanBTv2() { classic()->stopScanBTv2(); }

void BluetoothPaths::closeBTv2SessionAndReset() { classic()->closeBTv2SessionAndReset(); }

// The settings come first, so that an enabled link has its delegate before it can report the
// connection.
void BluetoothPaths::connectBTv2(const BluetoothDevice& accessory) {
  updateClientSetting();
  classic()->connectBTv2Device(accessory);
}

bool BluetoothPaths::isConnectedBTv4Device() const { return lowEnergy()->isConnectedBTv4Device(); }

bool BluetoothPaths::isConnectingPeripheral() const { return lowEnergy()->isConnectingPeripheral(); }

bool BluetoothPaths::isFoundCharacteristic_SendDataWithoutResponse() const {
  return lowEnergy()->isFoundCharacteristic_SendDataWithoutResponse();
}

bool BluetoothPaths::isBluetoothEnabled() const { return lowEnergy()->isBluetoothEnabled(); }

bool BluetoothPaths::isBluetoothUnsupported() const { return lowEnergy()->isBluetoothUnsupported(); }

bool BluetoothPaths::isCBCentralManagerStatePoweredOff() const {
  return lowEnergy()->isCBCentralManagerStatePoweredOff();
}

BluetoothDevice BluetoothPaths::getConnectedPeripheral() const { return lowEnergy()->getConnectedPeripheral(); }

std::optional<BluetoothDevices> BluetoothPaths::retrievePeripheralsWithUUID(std::string_view uuid) {
  return lowEnergy()->retrievePeripheralsWithUUID(uuid);
}

std::optional<BluetoothDevices> BluetoothPaths::retrieveConnectedPeripheralsWithServices(
    const std::vector<std::string>& services) {
  return lowEnergy()->retrieveConnectedPeripheralsWithServices(services);
}

std::string BluetoothPaths::convertPeripheralUUIDToNSString(const BluetoothDevice& peripheral) const {
  return lowEnergy()->convertPeripheralUUIDToNSString(peripheral);
}

void BluetoothPaths::scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout, int minRSSI,
                                     float refreshInterval) {
  updateClientSetting();
  lowEnergy()->scanBTv4(names, scanTimeout, minRSSI, refreshInterval);
}

// Unlike scanBTv4Devices, this renews no settings; the delegate and client code of the last
// attachment stay in force.
void BluetoothPaths::connectBTv4(const BluetoothDevice& peripheral, int connectTimeout,
                                 int characteristicNotFoundTimeout) {
  lowEnergy()->connectBTv4(peripheral, connectTimeout, characteristicNotFoundTimeout);
}

void BluetoothPaths::stopScanBTv4() { lowEnergy()->stopScanBTv4(); }

void BluetoothPaths::clearFoundPeripherals() { lowEnergy()->clearFoundPeripherals(); }

void BluetoothPaths::disconnectBTv4() { lowEnergy()->disconnectBTv4(); }

void BluetoothPaths::readRssiOfConnectedDevice() { lowEnergy()->readRssiOfConnectedDevice(); }

// The flag decides whether sendPackets waits, and the link gets the same choice for its writes.
// Packets already queued keep the waiting they were queued with.
void BluetoothPaths::selectWriteWithOrWithoutResponse(bool withResponse) {
  const std::lock_guard guard(workers_.lock());
  writesWithResponse_ = withResponse;
  lowEnergy()->setWriteResponseMode(withResponse);
}

void BluetoothPaths::setBleSubDataSize(int size) {
  const std::lock_guard guard(workers_.lock());
  bleSubDataSize_ = size;
}

void BluetoothPaths::setDelayForWriteWithoutResponse(double seconds) {
  lowEnergy()->setWriteWithoutResponseDelayInterval(seconds);
}

}  // namespace tessaro::navok

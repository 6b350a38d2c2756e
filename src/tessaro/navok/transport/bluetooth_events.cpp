/*
 * Takes the callbacks of both Bluetooth links and passes them on: received bytes to the receiver,
 * news of scans and connections to the delegates. Bytes that may be pieces of a frame go to the
 * validating worker, where the reassembler joins them and the whole frames are handed to the
 * receiver. News goes out under the stack's lock, some of it by way of the main thread. Callbacks
 * here take that lock again while they hold it, so it must allow nesting on one thread.
 */
#include "tessaro/navok/transport/bluetooth_events.h"

#include <utility>

namespace tessaro::navok {
namespace {

using Classic = GA_BTv2ScanAndConnectionDelegate;
using LowEnergy = GA_BTv4ScanAndConnectionDelegate;

/// After this long without more, the start of a channel frame is given up.
constexpr auto kChannelSilence = 8s;
/// After this long without more, the stuffed frames that there are get checked.
constexpr auto kStuffedSilence = 150ms;

// For these codes classic data goes through the reassembler, and a low-energy disconnect is passed
// on with its details.
bool talksToAnEngine(ClientCode client) { return client == ClientCode::currentFirmware || client == kStuffedC05Client; }

}  // namespace

void BluetoothEvents::onBTv2DataReceived(const Bytes& data) {
  const std::lock_guard guard(workers_.lock());
  const ClientCode client = link_.clientCode();
  if (containsBluetoothStartUpResponse(data)) {
    // Leftovers from before the response would otherwise be put in front of the frames that follow
    // it. The response itself is validated below as it came.
    reassembler_.clear();
  } else if (talksToAnEngine(client)) {
    // The client code is captured with the data, so a change of code before the task runs does not
    // alter how these bytes are parsed.
    return workers_.post(Worker::cmdValidate, [this, data, client] { reassemble(data, client); });
  }
  // For other client codes, one delivery is taken as one frame.
  receiver_.validateSignalResult(data, /*isBTv2Data=*/true);
}

void BluetoothEvents::onBTv4DataReceived(const Bytes& data) {
  const std::lock_guard guard(workers_.lock());
  const ClientCode client = link_.clientCode();
  // Unlike on the classic path, pending pieces stay as they are. With other client codes such a
  // response is reassembled like any data.
  if (client == ClientCode::currentFirmware && containsBluetoothStartUpResponse(data)) {
    return receiver_.validateSignalResult(data, /*isBTv2Data=*/false);
  }
  workers_.post(Worker::cmdValidate, [this, data, client] { reassemble(data, client); });
}

void BluetoothEvents::reassemble(const Bytes& data, ClientCode client) {
  // The link may have been released while the task was waiting in the queue.
  if (link_.isReleased()) return;
  if (client == kStuffedC05Client) {
    reassembler_.appendStuffed(data);
    // Covers a frame whose end has not been seen yet. If the frame is already complete, the next
    // line takes it at once and the timer finds nothing pending, which gives no frames.
    silenceTimer_ = workers_.postAfter(kStuffedSilence, [this] { validateEach(reassembler_.takeStuffed()); });
    if (reassembler_.endsWithStuffedFrame()) validateEach(reassembler_.takeStuffed());
    return;
  }
  reassembler_.append(data);
  if (client == ClientCode::currentFirmware) {
    // A start whose rest is lost would hold up what comes after it, since takeC11 waits for the
    // full length that it expects.
    silenceTimer_ = workers_.postAfter(kChannelSilence, [this] { reassembler_.clear(); });
    validateEach(reassembler_.takeC11());
  } else if (client == kLowEnergyC10Client) {
    validateEach(reassembler_.takeC10());
  } else {
    validateEach(reassembler_.takeC08(link_.builder.subProtocolVersion));
  }
}

void BluetoothEvents::validateEach(const std::vector<Bytes>& frames) {
  for (const Bytes& frame : frames) receiver_.validateSignalResult(frame, /*isBTv2Data=*/false);
}

void BluetoothEvents::reset() {
  reassembler_.clear();
  // A step left here would run when the next connection confirms a write.
  afterWrite = {};
}

// A posted task runs after this method has let go of the lock, so tasks carry copies of their
// arguments and take the lock again when they tell the delegate.
void BluetoothEvents::onClientsThread(platform::Task task) {
  const std::lock_guard guard(workers_.lock());
  if (link_.clientCode() == kLowEnergyC08Client || link_.clientCode() == kLowEnergyC10Client) return task();
  workers_.post(platform::RunLoop::main(), std::move(task));
}

void BluetoothEvents::onBTv2ScanTimeout() { tell(classicDelegate, &Classic::onBTv2ScanTimeout); }

void BluetoothEvents::onBTv2DeviceListRefresh(const std::vector<std::string>& names, const BluetoothDevices& found) {
  tell(classicDelegate, &Classic::onBTv2DeviceListRefresh, names, found);
}

void BluetoothEvents::onBTv2DeviceConnectedAndOpenedSession() {
  tell(classicDelegate, &Classic::onBTv2DeviceConnected);
}

void BluetoothEvents::onBTv2DeviceDisconnected() { tell(classicDelegate, &Classic::onBTv2DeviceDisconnected); }

void BluetoothEvents::onBTv2RawDataSent(const Bytes& data) {
  tell(link_.delegate, &GA_GenericAudioControllerDelegate::onBTv2RawDataSent, data);
}

void BluetoothEvents::onBTv2RawDataReceived(const Bytes& data) {
  tell(link_.delegate, &GA_GenericAudioControllerDelegate::onBTv2RawDataReceived, data);
}

void BluetoothEvents::onBTv2Error(int code) { tell(classicDelegate, &Classic::onBTv2Error, code); }

void BluetoothEvents::onBTv4ScanTimeout(const BluetoothDevices& found, const std::vector<int>& rssi) {
  onClientsThread([this, found, rssi] { tellLowEnergy(&LowEnergy::onBTv4ScanTimeout, found, rssi); });
}

void BluetoothEvents::onBTv4DeviceConnected() {
  const std::lock_guard guard(workers_.lock());
  reset();
  onClientsThread([this] { tellLowEnergy(&LowEnergy::onBTv4DeviceConnected); });
}

void BluetoothEvents::onBTv4DeviceDisconnectedWithDict(const Value& details) {
  const std::lock_guard guard(workers_.lock());
  reset();
  // The state above is reset for every client code, but only these hear of the disconnect.
  if (talksToAnEngine(link_.clientCode())) tellLowEnergy(&LowEnergy::onBTv4DeviceDisconnectedWithDict, details);
}

void BluetoothEvents::onBTv4DeviceDisconnected(const BluetoothDevice& /*peripheral*/) {
  const std::lock_guard guard(workers_.lock());
  reset();
}

void BluetoothEvents::onBTv4Error(int code) {
  onClientsThread([this, code] { tellLowEnergy(&LowEnergy::onBTv4Error, code); });
}

void BluetoothEvents::onBTv4DeviceListRefreshWithDict(const BluetoothDevices& foundPeripherals) {
  tellLowEnergy(&LowEnergy::onBTv4DeviceListRefreshWithDict, foundPeripherals);
}

void BluetoothEvents::onBTv4DeviceListRefresh(const std::vector<std::string>& names, const BluetoothDevices& found,
                                              const std::vector<int>& rssi) {
  tellLowEnergy(&LowEnergy::onBTv4DeviceListRefresh, names, found, rssi);
}

void BluetoothEvents::onBTv4ReceivedRSSI(int rssi) { tellLowEnergy(&LowEnergy::onBTv4ReceivedRSSI, rssi); }

void BluetoothEvents::onBTv4DidWriteValue() {
  const std::lock_guard guard(workers_.lock());
  // The step is taken out before it runs, so that it can set a following step without having it
  // erased, and a second confirmation does not repeat it.
  if (const auto next = std::exchange(afterWrite, {})) next();
}

void BluetoothEvents::onBTv4DidUpdateState(int state) { tellLowEnergy(&LowEnergy::onBTv4DidUpdateState, state); }

void BluetoothEvents::onBTv4WillRestoreState(const Value& state) {
  tellLowEnergy(&LowEnergy::onBTv4WillRestoreState, state);
}

void BluetoothEvents::onBTv4PeripheralRetrievedByUUID(const BluetoothDevices& peripherals) {
  tellLowEnergy(&LowEnergy::onBTv4PeripheralRetrievedByUUID, peripherals);
}

}  // namespace tessaro::navok

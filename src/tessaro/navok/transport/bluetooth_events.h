// What comes in from the Bluetooth links: pieces of frames, and news of scans and connections.
#pragma once

#include "tessaro/navok/transport/bluetooth_framing.h"
#include "tessaro/navok/transport/bluetooth_links.h"
#include "tessaro/navok/transport/receiver.h"

namespace tessaro::navok {

/// The links' callbacks take the stack's lock; for the rest the caller holds it.
class BluetoothEvents : public GA_GenericBTv2ControllerDelegate, public GA_GenericBTv4ControllerDelegate {
 public:
  BluetoothEvents(const Workers& workers, AudioLink& link, Receiver& receiver)
      : workers_(workers), link_(link), receiver_(receiver) {}

  void onBTv2ScanTimeout() override;
  void onBTv2DeviceListRefresh(const std::vector<std::string>& names, const BluetoothDevices& found) override;
  void onBTv2DeviceConnectedAndOpenedSession() override;
  void onBTv2DeviceDisconnected() override;
  void onBTv2RawDataSent(const Bytes& data) override;
  void onBTv2RawDataReceived(const Bytes& data) override;
  void onBTv2DataReceived(const Bytes& data) override;
  void onBTv2Error(int code) override;

  void onBTv4ScanTimeout(const BluetoothDevices& found, const std::vector<int>& rssi) override;
  void onBTv4DeviceConnected() override;
  void onBTv4DeviceDisconnectedWithDict(const Value& details) override;
  void onBTv4DeviceDisconnected(const BluetoothDevice& peripheral) override;
  void onBTv4DataReceived(const Bytes& data) override;
  void onBTv4Error(int code) override;
  void onBTv4DeviceListRefreshWithDict(const BluetoothDevices& foundPeripherals) override;
  void onBTv4DeviceListRefresh(const std::vector<std::string>& names, const BluetoothDevices& found,
                               const std::vector<int>& rssi) override;
  void onBTv4ReceivedRSSI(int rssi) override;
  void onBTv4DidWriteValue() override;
  void onBTv4DidUpdateState(int state) override;
  void onBTv4WillRestoreState(const Value& state) override;
  void onBTv4PeripheralRetrievedByUUID(const BluetoothDevices& peripherals) override;

  /// Forgets what belongs to one connection.
  void reset();

  template <typename Callback, typename... Arguments>
  void tellLowEnergy(Callback callback, const Arguments&... arguments) const {
    tell(lowEnergyDelegate, callback, arguments...);
  }

  std::weak_ptr<GA_BTv2ScanAndConnectionDelegate> classicDelegate;
  std::weak_ptr<GA_BTv4ScanAndConnectionDelegate> lowEnergyDelegate;
  /// What to do when the low-energy write that is under way is confirmed; empty if none is.
  platform::Task afterWrite;

 private:
  template <typename Delegate, typename Callback, typename... Arguments>
  void tell(const std::weak_ptr<Delegate>& delegate, Callback callback, const Arguments&... arguments) const {
    const std::lock_guard guard(workers_.lock());
    if (const auto listener = delegate.lock()) std::invoke(callback, *listener, arguments...);
  }

  /// Client codes 11 and 12 hear at once, and all others on the main thread.
  void onClientsThread(platform::Task task);
  /// On `Worker::cmdValidate`.
  void reassemble(const Bytes& data, ClientCode client);
  void validateEach(const std::vector<Bytes>& frames);

  const Workers& workers_;
  AudioLink& link_;
  Receiver& receiver_;
  Reassembler reassembler_;
  platform::ScopedTimer silenceTimer_;
};

}  // namespace tessaro::navok

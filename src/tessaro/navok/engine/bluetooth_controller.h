// The engine's side of Bluetooth: scans, connections, reconnects and the start of a session.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tessaro/navok/engine/callback.h"
#include "tessaro/navok/transport/bluetooth.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::navok {

class Engine;

/// "BTv2" is Bluetooth classic and "BTv4" Bluetooth LE. Time-outs are in seconds.
class EmvDevice_BluetoothController : public GA_BTv2ScanAndConnectionDelegate, public GA_BTv4ScanAndConnectionDelegate {
 public:
  explicit EmvDevice_BluetoothController(Engine& engine) : engine_(engine) {}

  /// Scanning, connecting or connected.
  bool isUsingBTv2() const;
  bool isUsingBTv4() const;

  void scanBTv2(const std::vector<std::string>& names, const std::vector<std::string>& protocolStrings,
                int scanTimeout);
  void stopScanBTv2();
  void connectBTv2(const BluetoothDevice& accessory);
  void disconnectBTv2();

  void scanBTv4(const std::vector<std::string>& namePrefixes, int scanTimeout);
  void stopScanBTv4(bool checksMode);
  void connectBTv4withUUID(const Value& uuid, int connectTimeout);
  void connectBTv4(const BluetoothDevice& peripheral, int connectTimeout);
  /// Asks a connected reader to drop the link first.
  void disconnectBTv4();
  void disconnectBTv4AndResetState();

  void sendStartUpCommand();
  /// The start-up command got no answer.
  void failStartUp();
  /// Goes out without the send gate.
  void forceDisconnectBT();

  void onBTv2ScanTimeout() override;
  void onBTv2DeviceConnected() override;
  void onBTv2DeviceDisconnected() override;
  void onBTv2DeviceListRefresh(const std::vector<std::string>& names, const BluetoothDevices& found) override;
  void onBTv2Error(int code) override;

  void onBTv4ScanTimeout(const BluetoothDevices& found, const std::vector<int>& rssi) override;
  void onBTv4DeviceListRefreshWithDict(const BluetoothDevices& foundPeripherals) override;
  void onBTv4DeviceConnected() override;
  void onBTv4DeviceDisconnectedWithDict(const Value& details) override;
  void onBTv4WillRestoreState(const Value& state) override;
  void onBTv4PeripheralRetrievedByUUID(const BluetoothDevices& peripherals) override;
  void onBTv4Error(int code) override;

 private:
  BluetoothTransport& link() const;
  bool mayUseBTv2();
  bool mayUseBTv4();
  void closeBTv2();
  /// False if there was nothing to close.
  bool closeBTv4();
  void stopScanAndClearFoundPeripheralsBTv4();
  void giveUpConnecting();
  void scheduleReconnect();
  void reconnectBTv4();
  void reportConnectTimeout();
  void failBTv4(std::string_view reason);

  static constexpr int kConnectRetries = 8;

  Engine& engine_;
  bool isMonitoringBTv2_ = false;
  bool isMonitoringBTv4_ = false;
  bool isConnectingBTv4Device_ = false;
  int connectBTv4Timeout_ = 30;
  int connectRetryCountBTv4_ = kConnectRetries;
  /// Until then a lost link is connected again.
  platform::Instant connectionWindowEnd_;
  BluetoothDevice connectingPeripheral_;
  platform::ScopedTimer reconnect_;
};

}  // namespace tessaro::navok

// The Bluetooth side of the transport, as the reader engine sees it. The links that come with the library never
// connect, so every question is answered with no or nothing and no event is raised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"
#include "tessaro/navok/transport/messages.h"

namespace tessaro::navok {

/// An accessory or a peripheral. Only the link that found it knows what is inside; null is no device.
using BluetoothDevice = std::shared_ptr<const void>;
using BluetoothDevices = std::vector<BluetoothDevice>;

/// Events of the classic link. Called with the stack's lock held.
class GA_BTv2ScanAndConnectionDelegate {
 public:
  virtual ~GA_BTv2ScanAndConnectionDelegate() = default;

  virtual void onBTv2ScanTimeout() {}
  virtual void onBTv2DeviceConnected() {}
  virtual void onBTv2DeviceDisconnected() {}
  virtual void onBTv2DeviceListRefresh(const std::vector<std::string>& /*names*/, const BluetoothDevices& /*found*/) {}
  virtual void onBTv2Error(int /*code*/) {}
};

/// Events of the low-energy link. Called with the stack's lock held.
class GA_BTv4ScanAndConnectionDelegate {
 public:
  virtual ~GA_BTv4ScanAndConnectionDelegate() = default;

  virtual void onBTv4ScanTimeout(const BluetoothDevices& /*found*/, const std::vector<int>& /*rssi*/) {}
  virtual void onBTv4DeviceListRefreshWithDict(const BluetoothDevices& /*foundPeripherals*/) {}
  virtual void onBTv4DeviceListRefresh(const std::vector<std::string>& /*names*/, const BluetoothDevices& /*found*/,
                                       const std::vector<int>& /*rssi*/) {}
  virtual void onBTv4DeviceConnected() {}
  virtual void onBTv4DeviceDisconnectedWithDict(const Value& /*details*/) {}
  virtual void onBTv4ReceivedRSSI(int /*rssi*/) {}
  virtual void onBTv4DidUpdateState(int /*state*/) {}
  virtual void onBTv4WillRestoreState(const Value& /*state*/) {}
  virtual void onBTv4PeripheralRetrievedByUUID(const BluetoothDevices& /*peripherals*/) {}
  virtual void onBTv4Error(int /*code*/) {}
  virtual void onBTv4DidWriteData() {}
};

/// How a frame is written to a link. A missing or negative number means the default.
struct BluetoothWriteOptions {
  std::optional<int> blockSize;              ///< Classic; by default 100 bytes.
  std::optional<double> sendNextBlockDelay;  ///< Classic, one-byte-ID commands; by default 0.15 seconds.
  std::optional<bool> isWithResponse;        ///< Low energy; by default the link's write mode.
  bool isBluetoothTesting = false;           ///< Low energy: writes the command's data as it is.
};

/// Any thread may call any operation. Times are in seconds.
class BluetoothTransport {
 public:
  virtual ~BluetoothTransport() = default;

  virtual void setBTv2ScanAndConnectionDelegate(std::weak_ptr<GA_BTv2ScanAndConnectionDelegate> delegate) = 0;
  virtual void setBTv4ScanAndConnectionDelegate(std::weak_ptr<GA_BTv4ScanAndConnectionDelegate> delegate) = 0;

  // Classic.
  virtual bool isConnectedBTv2Device() const = 0;
  virtual bool isConnectedBTv2DeviceWithProtocolOfNAVOK() const = 0;
  virtual BluetoothDevice getConnectedEAAccessory() const = 0;
  virtual void scanBTv2Device(const std::vector<std::string>& names, const std::vector<std::string>& protocolStrings,
                              int pollingTimeout) = 0;
  virtual void stopScanBTv2() = 0;
  virtual void connectBTv2(const BluetoothDevice& accessory) = 0;
  virtual void closeBTv2SessionAndReset() = 0;
  virtual void sendBTv2Data(const ChannelCommand& command, const BluetoothWriteOptions& options) = 0;
  virtual void sendBTv2Data_OldCmdFormat(std::uint8_t cCmdID, bool isResend, ByteView data,
                                         const BluetoothWriteOptions& options) = 0;

  // Low energy.
  virtual bool isConnectedBTv4Device() const = 0;
  bool isBTv4DeviceConnected() const { return isConnectedBTv4Device(); }
  virtual bool isConnectingPeripheral() const = 0;
  virtual bool isFoundCharacteristic_SendDataWithoutResponse() const = 0;
  virtual bool isBluetoothEnabled() const = 0;
  virtual bool isBluetoothUnsupported() const = 0;
  virtual bool isCBCentralManagerStatePoweredOff() const = 0;
  virtual BluetoothDevice getConnectedPeripheral() const = 0;
  /// An empty list means that the peripherals will be reported later; nothing, that there are none.
  virtual std::optional<BluetoothDevices> retrievePeripheralsWithUUID(std::string_view uuid) = 0;
  virtual std::optional<BluetoothDevices> retrieveConnectedPeripheralsWithServices(
      const std::vector<std::string>& services) = 0;
  virtual std::string convertPeripheralUUIDToNSString(const BluetoothDevice& peripheral) const = 0;
  virtual void scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout, int minRSSI,
                               float refreshInterval) = 0;
  void scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout, int minRSSI) {
    scanBTv4Devices(names, scanTimeout, minRSSI, 1.0F);
  }
  virtual void stopScanBTv4() = 0;
  virtual void clearFoundPeripherals() = 0;
  virtual void connectBTv4(const BluetoothDevice& peripheral, int connectTimeout,
                           int characteristicNotFoundTimeout) = 0;
  void connectBTv4(const BluetoothDevice& peripheral) { connectBTv4(peripheral, 10, 5); }
  virtual void disconnectBTv4() = 0;
  virtual void readRssiOfConnectedDevice() = 0;
  virtual void sendBTv4Data(const ChannelCommand& command, const BluetoothWriteOptions& options) = 0;
  virtual void sendBTv4Data(std::uint8_t cCmdID, bool isResend, ByteView dataOut, int commandFormat,
                            bool isWithResponse) = 0;
  void sendBTv4Data(std::uint8_t cCmdID, bool isResend, ByteView dataOut) {
    sendBTv4Data(cCmdID, isResend, dataOut, 0, true);
  }

  virtual void selectWriteWithOrWithoutResponse(bool withResponse) = 0;
  /// The most bytes of a frame in one packet of client code 11; at first 80.
  virtual void setBleSubDataSize(int size) = 0;
  virtual void setDelayForWriteWithoutResponse(double seconds) = 0;
};

}  // namespace tessaro::navok

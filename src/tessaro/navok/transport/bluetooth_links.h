// The radio side of the two Bluetooth links. As they stand they find nothing and never connect; a build that has
// readers to talk to overrides them. They are called with the stack's lock held.
#pragma once

#include <memory>

#include "tessaro/navok/transport/bluetooth.h"

namespace tessaro::navok {

/// What the classic link tells the transport, from any thread.
class GA_GenericBTv2ControllerDelegate {
 public:
  virtual ~GA_GenericBTv2ControllerDelegate() = default;

  virtual void onBTv2ScanTimeout() = 0;
  virtual void onBTv2DeviceListRefresh(const std::vector<std::string>& names, const BluetoothDevices& found) = 0;
  virtual void onBTv2DeviceConnectedAndOpenedSession() = 0;
  virtual void onBTv2DeviceDisconnected() = 0;
  virtual void onBTv2RawDataSent(const Bytes& data) = 0;
  virtual void onBTv2RawDataReceived(const Bytes& data) = 0;
  virtual void onBTv2DataReceived(const Bytes& data) = 0;
  virtual void onBTv2Error(int code) = 0;
};

/// What the low-energy link tells the transport, from any thread.
class GA_GenericBTv4ControllerDelegate {
 public:
  virtual ~GA_GenericBTv4ControllerDelegate() = default;

  virtual void onBTv4ScanTimeout(const BluetoothDevices& found, const std::vector<int>& rssi) = 0;
  virtual void onBTv4DeviceConnected() = 0;
  virtual void onBTv4DeviceDisconnectedWithDict(const Value& details) = 0;
  virtual void onBTv4DeviceDisconnected(const BluetoothDevice& peripheral) = 0;
  virtual void onBTv4DataReceived(const Bytes& data) = 0;
  virtual void onBTv4Error(int code) = 0;
  virtual void onBTv4DeviceListRefreshWithDict(const BluetoothDevices& foundPeripherals) = 0;
  virtual void onBTv4DeviceListRefresh(const std::vector<std::string>& names, const BluetoothDevices& found,
                                       const std::vector<int>& rssi) = 0;
  virtual void onBTv4ReceivedRSSI(int rssi) = 0;
  virtual void onBTv4DidWriteValue() = 0;
  virtual void onBTv4DidUpdateState(int state) = 0;
  virtual void onBTv4WillRestoreState(const Value& state) = 0;
  virtual void onBTv4PeripheralRetrievedByUUID(const BluetoothDevices& peripherals) = 0;
};

class GA_GenericBTv2Controller {
 public:
  virtual ~GA_GenericBTv2Controller() = default;

  /// Null when the link is released.
  virtual void setDelegate(GA_GenericBTv2ControllerDelegate* /*delegate*/, ClientCode /*client*/) {}

  virtual bool isConnectedBTv2Device() const { return false; }
  virtual bool isConnectedBTv2DeviceWithProtocolOfNAVOK() const { return false; }
  virtual BluetoothDevice getConnectedEAAccessory() const { return nullptr; }
  virtual void stopScanBTv2() {}
  virtual void connectBTv2Device(const BluetoothDevice& /*accessory*/) {}
  virtual void closeBTv2SessionAndReset() {}
  virtual void sendBTv2Data(ByteView /*data*/, std::size_t /*maxSendDataBlockSize*/) {}
};

class GA_GenericBTv4Controller {
 public:
  virtual ~GA_GenericBTv4Controller() = default;

  /// Null when the link is released.
  virtual void setDelegate(GA_GenericBTv4ControllerDelegate* /*delegate*/, ClientCode /*client*/) {}

  virtual bool isConnectedBTv4Device() const { return false; }
  virtual bool isConnectingPeripheral() const { return false; }
  virtual bool isFoundCharacteristic_SendDataWithoutResponse() const { return false; }
  virtual bool isBluetoothEnabled() const { return false; }
  virtual bool isBluetoothUnsupported() const { return false; }
  virtual bool isCBCentralManagerStatePoweredOff() const { return false; }
  virtual BluetoothDevice getConnectedPeripheral() const { return nullptr; }
  virtual std::optional<BluetoothDevices> retrievePeripheralsWithUUID(std::string_view /*uuid*/) { return {}; }
  virtual std::optional<BluetoothDevices> retrieveConnectedPeripheralsWithServices(
      const std::vector<std::string>& /*services*/) {
    return {};
  }
  virtual std::string convertPeripheralUUIDToNSString(const BluetoothDevice& /*peripheral*/) const { return {}; }

  virtual void scanBTv4(const std::vector<std::string>& /*names*/, int /*scanTimeout*/, int /*minRSSI*/,
                        float /*refreshInterval*/) {}
  virtual void stopScanBTv4() {}
  virtual void clearFoundPeripherals() {}
  virtual void connectBTv4(const BluetoothDevice& /*peripheral*/, int /*connectTimeout*/,
                           int /*characteristicNotFoundTimeout*/) {}
  virtual void disconnectBTv4() {}
  virtual void readRssiOfConnectedDevice() {}

  virtual void setWriteResponseMode(bool /*withResponse*/) {}
  virtual void setWriteWithoutResponseDelayInterval(double /*seconds*/) {}
  virtual void sendBTv4Data(ByteView /*data*/, std::optional<bool> /*isWithResponse*/) {}
};

struct BluetoothLinks {
  std::shared_ptr<GA_GenericBTv2Controller> classic = std::make_shared<GA_GenericBTv2Controller>();
  std::shared_ptr<GA_GenericBTv4Controller> lowEnergy = std::make_shared<GA_GenericBTv4Controller>();
};

}  // namespace tessaro::navok

// What goes out to the Bluetooth links: frames, and requests to scan and connect.
#pragma once

#include <deque>

#include "tessaro/navok/transport/bluetooth_events.h"

namespace tessaro::navok {

/// The operations of the interface take the stack's lock; for the rest the caller holds it.
class BluetoothPaths : public BluetoothTransport {
 public:
  BluetoothPaths(const Workers& workers, AudioLink& link, BluetoothEvents& events, BluetoothLinks links)
      : workers_(workers), link_(link), events_(events), links_(std::move(links)) {}

  /// Makes the links that the current client uses report to the transport.
  void attachLinks();
  void releaseLinks();

  using BluetoothTransport::connectBTv4;
  using BluetoothTransport::scanBTv4Devices;
  using BluetoothTransport::sendBTv4Data;

  void setBTv2ScanAndConnectionDelegate(std::weak_ptr<GA_BTv2ScanAndConnectionDelegate> delegate) override;
  void setBTv4ScanAndConnectionDelegate(std::weak_ptr<GA_BTv4ScanAndConnectionDelegate> delegate) override;
  bool isConnectedBTv2Device() const override;
  bool isConnectedBTv2DeviceWithProtocolOfNAVOK() const override;
  BluetoothDevice getConnectedEAAccessory() const override;
  void scanBTv2Device(const std::vector<std::string>& names, const std::vector<std::string>& protocolStrings,
                      int pollingTimeout) override;
  void stopScanBTv2() override;
  void connectBTv2(const BluetoothDevice& accessory) override;
  void closeBTv2SessionAndReset() override;
  void sendBTv2Data(const ChannelCommand& command, const BluetoothWriteOptions& options) override;
  void sendBTv2Data_OldCmdFormat(std::uint8_t cCmdID, bool isResend, ByteView data,
                                 const BluetoothWriteOptions& options) override;
  bool isConnectedBTv4Device() const override;
  bool isConnectingPeripheral() const override;
  bool isFoundCharacteristic_SendDataWithoutResponse() const override;
  bool isBluetoothEnabled() const override;
  bool isBluetoothUnsupported() const override;
  bool isCBCentralManagerStatePoweredOff() const override;
  BluetoothDevice getConnectedPeripheral() const override;
  std::optional<BluetoothDevices> retrievePeripheralsWithUUID(std::string_view uuid) override;
  std::optional<BluetoothDevices> retrieveConnectedPeripheralsWithServices(
      const std::vector<std::string>& services) override;
  std::string convertPeripheralUUIDToNSString(const BluetoothDevice& peripheral) const override;
  void scanBTv4Devices(const std::vector<std::string>& names, int scanTimeout, int minRSSI,
                       float refreshInterval) override;
  void stopScanBTv4() override;
  void clearFoundPeripherals() override;
  void connectBTv4(const BluetoothDevice& peripheral, int connectTimeout, int characteristicNotFoundTimeout) override;
  void disconnectBTv4() override;
  void readRssiOfConnectedDevice() override;
  void sendBTv4Data(const ChannelCommand& command, const BluetoothWriteOptions& options) override;
  void sendBTv4Data(std::uint8_t cCmdID, bool isResend, ByteView dataOut, int commandFormat,
                    bool isWithResponse) override;
  void selectWriteWithOrWithoutResponse(bool withResponse) override;
  void setBleSubDataSize(int size) override;
  void setDelayForWriteWithoutResponse(double seconds) override;

 private:
  /// A write to the low-energy link, or what is to be done once the writes before it are through.
  using Step = platform::Task;

  /// A link, with the lock held until the end of the expression.
  template <typename Link>
  struct Locked {
    std::lock_guard<StackLock> guard;
    Link& link;
    Link* operator->() const { return &link; }
  };
  Locked<GA_GenericBTv2Controller> classic() const;
  Locked<GA_GenericBTv4Controller> lowEnergy() const;

  void updateClientSetting();
  Bytes frameOf(const ChannelCommand& command);
  Bytes frameOf(const ByteCommand& command);
  void sendBTv2DataByBlock(const Bytes& frame, const BluetoothWriteOptions& options);
  /// For client codes 11 and 12, whose packets go out one confirmation at a time.
  void sendPackets(const ByteCommand& command, const Bytes& frame, bool isWithResponse);
  void runSteps();

  const Workers& workers_;
  AudioLink& link_;
  BluetoothEvents& events_;
  const BluetoothLinks links_;

  bool writesWithResponse_ = false;
  int bleSubDataSize_ = 80;
  std::deque<Step> steps_;
};

}  // namespace tessaro::navok

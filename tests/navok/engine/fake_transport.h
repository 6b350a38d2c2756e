// A transport without sound or threads, for what the real one never does (Bluetooth, rare events) and for fuzzing.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "tessaro/navok/transport/track_data.h"
#include "tessaro/navok/transport/transport.h"

namespace tessaro::navok {

/// All its workers are the main loop. It notes what it is asked to send or connect.
class FakeTransport : public Transport, public BluetoothTransport {
 public:
  /// Plays the transport's part: `transport.report(&GA_GenericAudioControllerDelegate::onEvent, event)`.
  template <typename Listener, typename... Parameters, typename... Arguments>
  void report(void (Listener::*call)(Parameters...), Arguments&&... arguments) {
    // The lock is held while the listener runs. A listener that sends from its callback comes back
    // here through sent() on the same thread, so the lock must let its owner in again.
    const std::lock_guard guard(lock_);
    // The class in the member pointer picks the listener by type. Holding the shared pointer keeps
    // it alive during the call; if it is gone or was never set, the event is dropped.
    if (const auto listener = std::get<std::weak_ptr<Listener>>(listeners_).lock()) {
      (*listener.*call)(std::forward<Arguments>(arguments)...);
    }
  }
  void receive(const ReceivedData& data) { report(&GA_GenericAudioControllerDelegate::onDataReceived, data); }

  std::vector<std::string> calls;
  // setClientCode() overwrites this, and decodeTrackDataPacketFormat() reads it at each call, so a
  // test may also set it directly.
  ClientCode clientCode = ClientCode::unbound;
  bool isBTv2Connected = false;
  bool isBTv4Connected = false;
  // Empty until a test fills it, so a lookup by UUID can give no list, an empty list or known
  // devices.
  std::optional<BluetoothDevices> knownPeripherals;

  StackLock& lock() const override { return lock_; }
  void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) override {
    std::get<0>(listeners_) = delegate;
  }
  void setClientCode(ClientCode code, const ClientOptions&) override { clientCode = code; }
  void GenerateAudioCommand(const ChannelCommand& command) override { sent("audio", command); }
  void GenerateCommand(std::uint8_t, bool, ByteView, int) override { sent("audio Init"); }
  void GenerateTone_Frequency(double, double, double, double) override { sent("tones"); }
  // With one loop for all workers, work posted to it runs only while a test runs the main loop,
  // and in a repeatable order.
  platform::RunLoop loop(Worker) const override { return platform::RunLoop::main(); }
  std::optional<Value::Map> decodeTrackDataPacketFormat(ByteView packet) const override {
    // The namespace is needed: the bare name would find this member, which takes one argument, and
    // not compile.
    return navok::decodeTrackDataPacketFormat(packet, clientCode, "");
  }
  // Both interfaces are this one object, so audio and Bluetooth share the same calls, lock and
  // listeners.
  BluetoothTransport& bluetooth() override { return *this; }

  void setBTv2ScanAndConnectionDelegate(std::weak_ptr<GA_BTv2ScanAndConnectionDelegate> delegate) override {
    std::get<1>(listeners_) = delegate;
  }
  void setBTv4ScanAndConnectionDelegate(std::weak_ptr<GA_BTv4ScanAndConnectionDelegate> delegate) override {
    std::get<2>(listeners_) = delegate;
  }
  bool isConnectedBTv2Device() const override { return isBTv2Connected; }
  // Follows the same flag as the plain query, so a connected BTv2 device is always one that speaks
  // the protocol.
  bool isConnectedBTv2DeviceWithProtocolOfNAVOK() const override { return isBTv2Connected; }
  bool isConnectedBTv4Device() const override { return isBTv4Connected; }
  // Only the flag changes and no listener hears of it; a test that needs the event must report()
  // it. The same holds for disconnectBTv4().
  void closeBTv2SessionAndReset() override { isBTv2Connected = false; }
  void disconnectBTv4() override { isBTv4Connected = false; }
  // Notes the attempt and its timeout, for example "connect 10" for a timeout of 10. It neither
  // sets isBTv4Connected nor reports an outcome, so the test decides how the attempt ends.
  void connectBTv4(const BluetoothDevice&, int timeout, int) override {
    calls.push_back(fmt::format("connect {}", timeout));
  }
  std::optional<BluetoothDevices> retrievePeripheralsWithUUID(std::string_view) override { return knownPeripherals; }
  void sendBTv2Data(const ChannelCommand& command, const BluetoothWriteOptions&) override { sent("BTv2", command); }
  // The older format leaves only a fixed text: its command byte, flag and data are not noted.
  void sendBTv2Data_OldCmdFormat(std::uint8_t, bool, ByteView, const BluetoothWriteOptions&) override {
    sent("BTv2 Init");
  }
  void sendBTv4Data(const ChannelCommand& command, const BluetoothWriteOptions&) override { sent("BTv4", command); }
  void sendBTv4Data(std::uint8_t, bool, ByteView, int, bool) override { sent("BTv4 Init"); }

  // The rest does nothing.
  void initAllObject() override {}
  void releaseAudioResource() override {}
  void releaseSharedController() override {}
  bool isReleasedAudioResource() const override { return false; }
  // These are default settings each time, whatever setSettings() was given.
  TransportSettings settings() const override { return {}; }
  void setSettings(TransportSettings) override {}
  void updateClientSetting(const ClientOptions&) override {}
  void setOutputFrequency(int) override {}
  void setCmdSetDictForValidation(CommandTable) override {}
  void setDetectDeviceChange(bool) override {}
  bool startGA_GenericAudioController() override { return true; }
  void stopGA_GenericAudioController() override {}
  void forceResetIsStartedAudioPlayerAndRecorder() override {}
  bool isDevicePresent() override { return true; }
  bool isAllowMicrophoneUsage() override { return true; }
  bool IsOtherAudioIsPlaying() override { return false; }
  double getSignalPlayingTime() const override { return 0; }
  double receivedFrequency() const override { return 0; }
  std::vector<CommandHistoryEntry> commandHistory() const override { return {}; }
  void clearCommandHistory() override {}
  // The task is discarded, not postponed, so nothing handed over here ever runs, even though
  // loop() offers a real loop.
  void addToThread(Worker, platform::Task) override {}
  // Each packet passes the checksum, so a test with this transport cannot show how damaged ones
  // are turned away.
  bool validateSpCrc(ByteView) const override { return true; }
  std::string getAudioEngineVersion() const override { return "1"; }
  std::string getAudioDecoderVersion() const override { return "2"; }
  std::string getGA_GenericAudioControllerVersion() const override { return "3"; }
  std::string getDebugHexString_SendByte() const override { return {}; }
  std::string getDebugHexString_ReceivedByte() const override { return {}; }
  BluetoothDevice getConnectedEAAccessory() const override { return {}; }
  void scanBTv2Device(const std::vector<std::string>&, const std::vector<std::string>&, int) override {}
  void stopScanBTv2() override {}
  void connectBTv2(const BluetoothDevice&) override {}
  bool isConnectingPeripheral() const override { return false; }
  bool isFoundCharacteristic_SendDataWithoutResponse() const override { return false; }
  bool isBluetoothEnabled() const override { return true; }
  bool isBluetoothUnsupported() const override { return false; }
  bool isCBCentralManagerStatePoweredOff() const override { return false; }
  BluetoothDevice getConnectedPeripheral() const override { return {}; }
  // The empty braces make an absent optional, not a present but empty list.
  std::optional<BluetoothDevices> retrieveConnectedPeripheralsWithServices(const std::vector<std::string>&) override {
    return {};
  }
  std::string convertPeripheralUUIDToNSString(const BluetoothDevice&) const override { return {}; }
  void scanBTv4Devices(const std::vector<std::string>&, int, int, float) override {}
  void stopScanBTv4() override {}
  void clearFoundPeripherals() override {}
  void readRssiOfConnectedDevice() override {}
  void selectWriteWithOrWithoutResponse(bool) override {}
  void setBleSubDataSize(int) override {}
  void setDelayForWriteWithoutResponse(double) override {}

 private:
  void sent(std::string what) {
    // The line is stored before the listener is told, so if the listener sends something in turn,
    // its line comes after this one.
    calls.push_back(std::move(what));
    // Bluetooth sends are reported through the audio delegate as well. Nothing follows on its own:
    // a later state or an answer has to come from the test.
    report(&GA_GenericAudioControllerDelegate::onAudioStateChange, AudioState::sending);
  }
  void sent(std::string_view link, const ChannelCommand& command) {
    // A command that fits one block is noted by its ID. A block of a longer one is noted by its
    // size alone, such as "BTv2 block of 100" for 100 bytes.
    if (command.maxBlockIndex == 0) return sent(fmt::format("{} {}", link, command.apiCommandID));
    sent(fmt::format("{} block of {}", link, command.apiCommandData.size()));
  }

  // Mutable because lock() is const and still hands out a reference through which callers lock.
  mutable StackLock lock_;
  // The setters use positions 0 to 2 and report() uses the types, so the order must match the
  // setters and no type may occur twice. Weak pointers leave the listeners' lifetime to their
  // owners.
  std::tuple<std::weak_ptr<GA_GenericAudioControllerDelegate>, std::weak_ptr<GA_BTv2ScanAndConnectionDelegate>,
             std::weak_ptr<GA_BTv4ScanAndConnectionDelegate>>
      listeners_;
};

}  // namespace tessaro::navok

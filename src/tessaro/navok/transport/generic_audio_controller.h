// The NAVOK transport: commands go out through the headphone jack, and answers come back through the microphone.
#pragma once

#include <memory>
#include <string_view>

#include "tessaro/navok/audio/command_generator.h"
#include "tessaro/navok/transport/bluetooth_links.h"
#include "tessaro/navok/transport/transport.h"

namespace tessaro::navok {

/// It decides nothing about retries, time-outs or the order of commands: that is for the engine that is its delegate.
/// `Transport` describes the operations that the engines use. Any thread may call any operation.
class GA_GenericAudioController : public Transport {
 public:
  /// Made on first use and never destroyed.
  static const std::shared_ptr<GA_GenericAudioController>& sharedController();

  explicit GA_GenericAudioController(TransportSettings settings = {}, BluetoothLinks links = {});
  /// Tells the delegate nothing. Not with the lock held, since it waits for the workers.
  ~GA_GenericAudioController() override;

  using Transport::GenerateCommand;
  using Transport::setClientCode;
  using Transport::updateClientSetting;

  StackLock& lock() const override;
  void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) override;
  void initAllObject() override;
  void releaseAudioResource() override;
  void releaseSharedController() override;
  bool isReleasedAudioResource() const override;
  TransportSettings settings() const override;
  void setSettings(TransportSettings settings) override;
  void setClientCode(ClientCode code, const ClientOptions& options) override;
  void updateClientSetting(const ClientOptions& options) override;
  void setOutputFrequency(int hertz) override;
  void setCmdSetDictForValidation(CommandTable commands) override;
  void setDetectDeviceChange(bool detect) override;
  bool startGA_GenericAudioController() override;
  void stopGA_GenericAudioController() override;
  void forceResetIsStartedAudioPlayerAndRecorder() override;
  bool isDevicePresent() override;
  bool isAllowMicrophoneUsage() override;
  bool IsOtherAudioIsPlaying() override;
  void GenerateAudioCommand(const ChannelCommand& command) override;
  void GenerateCommand(std::uint8_t cCmdID, bool isResend, ByteView dataOut, int commandFormat) override;
  void GenerateTone_Frequency(double hertz1, double seconds1, double hertz2, double seconds2) override;
  double getSignalPlayingTime() const override;
  double receivedFrequency() const override;
  std::vector<CommandHistoryEntry> commandHistory() const override;
  void clearCommandHistory() override;
  void addToThread(Worker worker, platform::Task task) override;
  platform::RunLoop loop(Worker worker) const override;
  std::optional<Value::Map> decodeTrackDataPacketFormat(ByteView packet) const override;
  bool validateSpCrc(ByteView data) const override;
  BluetoothTransport& bluetooth() override;
  std::string getAudioEngineVersion() const override;
  std::string getAudioDecoderVersion() const override;
  std::string getGA_GenericAudioControllerVersion() const override;
  std::string getDebugHexString_SendByte() const override;
  std::string getDebugHexString_ReceivedByte() const override;

  // For hosts of the other client codes.
  ClientCode objClientCode() const;
  AudioState audioState() const;
  bool detectDeviceChange() const;
  bool isEnableCommandHistory() const;
  /// Lasts until the client's settings are next applied.
  void setIsEnableCommandHistory(bool enable);
  void setCommandHistory(std::vector<CommandHistoryEntry> entries);
  /// Of frame format C08.
  void setSubProtocol(int version);
  void setInputFrequency(int hertz);
  /// From 0 to 1. Lasts until the client code is next set.
  void setOutputVolume(double volume);
  /// Of the next `count` packets, only the first needs a full preamble.
  void setBatchMode(int count);

  void stopPlayerAndRecorderAndReset();
  /// Heard only under client code 3.
  void startPowerSignal();
  void stopPowerSignal();
  void GenerateTone_Frequency(double hertz, double seconds);
  void GenerateTone_FreqAndCommand(Tone leadIn, std::uint8_t cCmdID, bool isResend, ByteView dataOut,
                                   int commandFormat = 0);

  /// Checks a frame and delivers it on the calling thread, as if it had just been received.
  void validateSignalResult(ByteView frame, bool isBTv2Data = false);
  /// Where the Bluetooth links report to.
  GA_GenericBTv2ControllerDelegate& classicEvents();
  GA_GenericBTv4ControllerDelegate& lowEnergyEvents();

  /// To "cmdValidateThread", "timerThread" or "sendAndDecodeThread". Work for any other name is logged and dropped.
  void addToThread(std::string_view threadName, platform::Task task);

 protected:
  GA_GenericAudioController(TransportSettings settings, BluetoothLinks links, bool hasAudio);

 private:
  struct Members;
  struct Locked;
  /// The members, with the lock held for as long as the result lives.
  Locked locked() const;

  const std::unique_ptr<Members> members_;
};

/// The transport without its audio side, for readers that have only Bluetooth LE.
class GA_GenericBleController : public GA_GenericAudioController {
 public:
  /// Not the one of the base class.
  static const std::shared_ptr<GA_GenericBleController>& sharedController();

  explicit GA_GenericBleController(TransportSettings settings = {}, BluetoothLinks links = {})
      : GA_GenericAudioController(std::move(settings), std::move(links), /*hasAudio=*/false) {}
};

}  // namespace tessaro::navok

// The transport as the reader engines see it, and the engines as the transport sees them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"
#include "tessaro/navok/transport/bluetooth.h"
#include "tessaro/navok/transport/messages.h"
#include "tessaro/navok/transport/settings.h"
#include "tessaro/navok/transport/stack_lock.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::navok {

enum class TransportEvent : std::int32_t {
  noDevice = 0,  ///< A signal was to be played with nothing plugged in.
  setupFailed = 1,
  activationFailed = 2,
  deactivationFailed = 3,
  interrupted = 5,
  notYetStarted = 6,  ///< The engines understand it; nothing raises it.
  resourceReleased = 7,
  stopped = 8,
  routeLost = 9,
  audioEngineError = 10,  ///< The engines understand it; nothing raises it.
  otherAudioPlaying = 11,
  checksumError = 12,
  lengthError = 13,
  formatError = 14,
};

enum class AudioState : std::int32_t {
  stopped = 0,
  idle = 1,     ///< Never reported.
  sending = 2,  ///< Reported for every command, inside the call that sends it, when its wave begins to play.
  signalStart = 3,
  signalEnd = 4,
};

/// Called with the stack's lock held. Frames arrive on `Worker::cmdValidate` under client code 4 and on the main
/// thread under any other. An accepted frame is offered to all four forms of `onDataReceived`, in their order here;
/// under client code 13 only the last is called.
class GA_GenericAudioControllerDelegate {
 public:
  virtual ~GA_GenericAudioControllerDelegate() = default;

  virtual void onEvent(TransportEvent event) = 0;
  virtual void onAudioStateChange(AudioState state) = 0;

  virtual void onDataReceivedData(std::uint8_t /*cCmdID*/, const Bytes& /*data*/) {}
  virtual void onDataReceivedResendByte(std::uint8_t /*cCmdID*/, const Bytes& /*data*/, std::uint8_t /*cResendByte*/) {}
  virtual void onDataReceivedCmdDataDict(std::uint8_t /*cCmdID*/, const Bytes& /*data*/, const ReceivedData&) {}
  virtual void onDataReceived(const ReceivedData&) {}

  virtual void onDevicePlugged() {}
  virtual void onDeviceUnplugged() {}
  virtual void onBTv2RawDataSent(const Bytes& /*data*/) {}
  virtual void onBTv2RawDataReceived(const Bytes& /*data*/) {}
};

/// The transport's three threads. Each does its work in order.
enum class Worker { cmdValidate, timer, sendAndDecode };

struct ClientOptions {
  /// The second decoder's rate in bits a second, in place of 4000. It lasts until the settings are next applied.
  std::optional<double> decoderDataRate2;
};

/// Any thread may call any operation, with or without the lock. While the audio resource is released, operations that
/// need it do nothing, or answer false, 0 or empty.
class Transport {
 public:
  virtual ~Transport() = default;

  virtual StackLock& lock() const = 0;

  // Life.
  /// Binding a delegate to a released transport sets it up again.
  virtual void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) = 0;
  /// Builds the audio side afresh, with client code 2, no history and no plug detection.
  virtual void initAllObject() = 0;
  virtual void releaseAudioResource() = 0;
  /// Releases the audio resource and the Bluetooth links. The workers stay.
  virtual void releaseSharedController() = 0;
  virtual bool isReleasedAudioResource() const = 0;

  // Settings.
  virtual TransportSettings settings() const = 0;
  virtual void setSettings(TransportSettings settings) = 0;
  virtual void setClientCode(ClientCode code, const ClientOptions& options) = 0;
  void setClientCode(ClientCode code) { setClientCode(code, {}); }
  virtual void updateClientSetting(const ClientOptions& options) = 0;
  void updateClientSetting() { updateClientSetting({}); }
  /// The bit rate of the commands that follow.
  virtual void setOutputFrequency(int hertz) = 0;
  virtual void setCmdSetDictForValidation(CommandTable commands) = 0;
  virtual void setDetectDeviceChange(bool detect) = 0;

  // The audio link.
  /// On failure the reason has been reported as an event.
  virtual bool startGA_GenericAudioController() = 0;
  /// Reports `TransportEvent::stopped` before it returns.
  virtual void stopGA_GenericAudioController() = 0;
  /// Makes the next start open the audio unit again.
  virtual void forceResetIsStartedAudioPlayerAndRecorder() = 0;
  virtual bool isDevicePresent() = 0;
  virtual bool isAllowMicrophoneUsage() = 0;
  virtual bool IsOtherAudioIsPlaying() = 0;

  // Sending. Each starts the link if need be, replaces whatever is playing and reports `AudioState::sending`; or
  // plays nothing and reports an event.
  /// Does nothing unless the client code is 13.
  virtual void GenerateAudioCommand(const ChannelCommand& command) = 0;
  virtual void GenerateCommand(std::uint8_t cCmdID, bool isResend, ByteView dataOut, int commandFormat) = 0;
  void GenerateCommand(std::uint8_t cCmdID, bool isResend, ByteView dataOut) {
    GenerateCommand(cCmdID, isResend, dataOut, 0);
  }
  virtual void GenerateTone_Frequency(double hertz1, double seconds1, double hertz2, double seconds2) = 0;
  /// How many seconds the last frame takes to play.
  virtual double getSignalPlayingTime() const = 0;
  /// The bit rate of the last signal received: 7350, or the second decoder's.
  virtual double receivedFrequency() const = 0;

  /// Oldest first. A received frame is entered before the delegate hears of it.
  virtual std::vector<CommandHistoryEntry> commandHistory() const = 0;
  virtual void clearCommandHistory() = 0;

  // Workers. Their tasks run with the lock held.
  virtual void addToThread(Worker worker, platform::Task task) = 0;
  /// For timers. What is posted to the loop directly has to take the lock itself.
  virtual platform::RunLoop loop(Worker worker) const = 0;

  // Readings that depend on the settings or the client code.
  /// The named fields of a card, "Error" alone for a damaged packet, or nothing for an unknown format.
  virtual std::optional<Value::Map> decodeTrackDataPacketFormat(ByteView packet) const = 0;
  /// Whether the last byte is the special check byte of those before it. No bytes pass.
  virtual bool validateSpCrc(ByteView data) const = 0;

  virtual BluetoothTransport& bluetooth() = 0;

  // Diagnostics. The two frame texts can hold card data and PINs: never log them.
  virtual std::string getAudioEngineVersion() const = 0;
  virtual std::string getAudioDecoderVersion() const = 0;
  virtual std::string getGA_GenericAudioControllerVersion() const = 0;
  virtual std::string getDebugHexString_SendByte() const = 0;
  virtual std::string getDebugHexString_ReceivedByte() const = 0;
  static constexpr bool getBuildSetting_EnabledAudio() { return true; }
  static constexpr bool getBuildSetting_EnabledBTv2() { return false; }
  static constexpr bool getBuildSetting_EnabledBTv4() { return false; }
};

/// `GA_GenericAudioController::sharedController()`, for those who need no more than the interface.
std::shared_ptr<Transport> sharedTransport();

}  // namespace tessaro::navok

// The public face of the Idotar UvoMag magnetic-stripe readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/uvomag/codes.h"

namespace tessaro::uvomag {

class IDT_Mag;

/// All objects share one core, and destroying any of them tears it down until another is created: keep just one.
/// Any thread may call it. Outcomes arrive as the notifications of codes.h.
class uvoMag {
 public:
  /// Posts `uvoMagAttachmentNotification` if a reader is already plugged in.
  uvoMag();
  uvoMag(const uvoMag&) = delete;
  uvoMag& operator=(const uvoMag&) = delete;
  /// Stops the connection and the task, and posts nothing.
  ~uvoMag();

  static std::string_view SDK_version() { return "7.16"; }
  static void enableLogging(bool enabled);

  /// A different type stops the connection and the task.
  void setReaderType(UmReader type);
  UmReader readerType() const { return readerType_; }
  /// Whether plugging a reader in starts the connect task. Off by default.
  void setAutoConnect(bool enabled);
  void promptForConnection(bool prompt) { setAutoConnect(!prompt); }
  /// Has no effect: readers are always detected.
  void autoDetect(bool /*enabled*/) {}
  /// 20 by default; 0 or less means no limit. Always true.
  bool setSwipeTimeoutDuration(std::int64_t seconds);
  /// 6 by default. False outside 3 to 30.
  bool setCmdTimeoutDuration(std::int64_t seconds);
  /// Whether connecting raises a low volume instead of refusing. Off by default.
  void setAutoAdjustVolume(bool enabled);
  /// Whether the audio session is left alone until the first task after an attachment. Off by default.
  void setDeferredActivateAudioSession(bool deferred);
  /// With a path, each listening period is saved there with the extension "wav", swipes and their card data
  /// included. False while a task runs.
  bool setWavePath(std::optional<std::filesystem::path> path);
  std::optional<Bytes> getWave() const;

  bool isReaderAttached() const;
  bool getConnectionStatus() const;
  UmTask getRunningTask() const;
  float getVolumeLevel() const;
  /// The status byte of the last good swipe.
  std::optional<std::uint8_t> getFlagByte() const;

  /// True connects; false is `closeConnection`.
  UmRet startUvoMag(bool start);
  UmRet proceedPoweringUp(bool start);
  UmRet requestSwipe();

  // These block until the running task, of whatever kind, has ended.
  void closeConnection();
  void cancelSwipe();
  void cancelTask();

  UmRet sendCommandGetVersion();
  UmRet sendCommandGetSettings();
  UmRet sendCommandEnableTDES();
  UmRet sendCommandEnableAES();
  UmRet sendCommandDefaultGeneralSettings();
  UmRet sendCommandGetSerialNumber();
  UmRet sendCommandGetNextKSN();
  UmRet sendCommandEnableErrNotification();
  UmRet sendCommandDisableErrNotification();
  UmRet sendCommandEnableExpDate();
  UmRet sendCommandDisableExpDate();
  UmRet sendCommandEnableForceEncryption();
  UmRet sendCommandDisableForceEncryption();
  UmRet sendCommandResetBaudRate();
  UmRet getAuthentication();
  /// How many leading digits of the card number stay readable: 4 to 6.
  UmRet sendCommandSetPrePAN(std::int64_t digits);
  /// The body comes without STX, ETX and check byte.
  UmRet sendCommandCustom(ByteView body);
  UmRet sendCommandClearBuffer();

  /// For `updateFirmware`. Always true.
  bool setFirmwareFile(std::filesystem::path file);
  /// A plain file. `entry` is the 16 hexadecimal digits that open the bootloader; empty if it already runs.
  UmRet updateFirmware(std::string_view entry);
  /// An encrypted file, whose `entry` has 48 digits.
  UmRet updateFirmware2(std::string_view entry, const std::filesystem::path& file);

 private:
  IDT_Mag& core_;
  std::atomic<UmReader> readerType_{UmReader::unknown};
};

}  // namespace tessaro::uvomag

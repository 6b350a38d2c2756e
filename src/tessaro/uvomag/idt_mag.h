// The core behind `uvoMag`: it follows the jack, and runs one task at a time.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "tessaro/core/guarded.h"
#include "tessaro/platform/audio/types.h"
#include "tessaro/uvomag/codes.h"
#include "tessaro/uvomag/commands.h"
#include "tessaro/uvomag/task_base.h"

namespace tessaro::uvomag {

/// Any thread may call it. It must be owned by a `shared_ptr`, and does nothing until `Create`.
class IDT_Mag final : public std::enable_shared_from_this<IDT_Mag>, public TaskHost {
 public:
  struct Settings {
    bool autoConnect = false;
    bool autoAdjustVolume = false;
    bool deferredActivation = false;
    platform::Duration commandLimit = 6s;
    platform::Duration swipeLimit = 20s;
    /// Without an extension.
    std::optional<std::filesystem::path> wavePath;
    std::filesystem::path firmwareFile;
  };

  static IDT_Mag& sharedUvoMag();
  ~IDT_Mag() override { Destroy(); }

  /// Starts with the default settings, unless it is already set up.
  void Create();
  /// From here on nothing is posted and no reader counts as attached.
  void Destroy();

  Guarded<Settings>& settings() { return settings_; }
  void setReaderTp(UmReader type);
  bool setWavePath(std::optional<std::filesystem::path> path);
  std::optional<Bytes> getWave() const;

  bool isReaderAttached() const { return attached_; }
  bool getConnectionStatus() const override { return connected_; }
  UmTask getRunningTask() const { return runningTask_; }
  std::optional<std::uint8_t> getFlagByte() const { return flagByte_.get(); }

  // Under the SDK lock.
  UmRet startUvoMag(bool start);
  UmRet proceedPoweringUp(bool start);
  UmRet requestSwipe();
  void closeConnection();
  void cancelSwipe();

  UmRet startTaskSendCmd(Bytes frame);
  UmRet startTaskClearBuffer();
  UmRet startTaskUpdateFirmware(Firmware::Kind kind, std::string_view entry, const std::filesystem::path& file);
  /// Cancels the task and waits for it.
  void stopTask();

 private:
  TonePlayer& tone() override { return tone_; }
  Recorder& recorder() override { return recorder_; }
  void markConnected() override { connected_ = true; }
  void setFlagByte(std::uint8_t status) override { flagByte_.set(status); }
  std::optional<std::filesystem::path> inputLogFile() const override;
  void postNote(platform::Notification note) override;
  void taskEnded() override { runningTask_ = UmTask::none; }

  // With the SDK lock held.
  UmRet connectOrStop(bool start);
  UmRet startTaskConnect();
  UmRet startTaskSwipe();
  void stopConnection();
  void stopConnectionAndTask();
  void attach();
  void detach();
  void releaseAudio();

  void audioRouteChangeListenerCallback(const platform::RouteChange& change);
  void handleInterruptionNotification(platform::Interruption interruption);

  // With the start lock held.
  UmRet checkReady() const;
  UmRet checkStereo();
  void startTask_hook();
  UmRet launch(UmTask kind, std::shared_ptr<TaskBase> task, std::optional<std::string_view> announcement);
  void activateAudioSession(bool active);

  /// Held while a task is waited for, so tasks never take it. It guards the three members after it.
  platform::RecursiveMutex sdkLock_;
  UmReader readerType_ = UmReader::unknown;
  platform::Subscription routeChanges_;
  platform::Subscription interruptions_;

  /// Makes a start one step, from its checks to the queue, and keeps starts away while the session changes.
  /// It is taken after the SDK lock, and guards the two members after it.
  platform::Mutex startLock_;
  bool haveNotStartFirstTask_ = true;
  std::optional<platform::Operation> lastOperation_;

  std::atomic<bool> initialised_{false};
  std::atomic<bool> attached_{false};
  std::atomic<bool> connected_{false};
  /// Cleared only by the task's own body, which runs even if it was cancelled before it began.
  std::atomic<UmTask> runningTask_{UmTask::none};
  Guarded<Settings> settings_;
  Guarded<std::optional<std::uint8_t>> flagByte_;

  TonePlayer tone_;
  Recorder recorder_;
  platform::OperationQueue taskQueue_{"UvoMag tasks"};
};

/// Passes the code on, with a warning in the log if it is a refusal.
UmRet loggingRefusal(std::string_view operation, UmRet code);

}  // namespace tessaro::uvomag

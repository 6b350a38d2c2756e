// The public face of the audio-jack swiper.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "tessaro/core/guarded.h"
#include "tessaro/core/value.h"
#include "tessaro/platform/device/notification_center.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::swiper {

class Reader_MagRecorder;
class ReaderPowerGenerator;
enum class ReaderMode;
enum class RecorderState;

enum class DecodeError {
  swipeFailed = 0,  ///< The reader says that it could not read the card.
  crc = 1,
  format = 2,  ///< A wrong length, or a first byte that names no format.
  nothingFound = 3,
};

enum class ReaderState { idle = 0, starting = 1, recording = 2, delivering = 3 };

/// Called on the main loop, after the operation that caused the call has returned.
class ReaderControllerDelegate {
 public:
  virtual ~ReaderControllerDelegate() = default;

  /// A map of texts: "formatID", "ksn", "encTracks", "maskedPAN", "cardHolderName", "expiryDate" (year, then month),
  /// "track1Length", "track2Length" and "serviceCode". What a format lacks is empty.
  virtual void onDecodeCompleted(const Value& card) = 0;
  /// Empty if the reader did not answer.
  virtual void onGetKsnCompleted(const std::string& ksn) = 0;
  virtual void onDecodeError(DecodeError error) = 0;
  virtual void onDecodingStart() = 0;
  virtual void onError(const std::string& message) = 0;
  virtual void onInterrupted() = 0;
  virtual void onNoDeviceDetected() = 0;
  virtual void onTimeout() = 0;
  virtual void onWaitingForCardSwipe() = 0;
  virtual void onWaitingForDevice() = 0;
  virtual void onCardSwipeDetected() = 0;

  virtual void onDevicePlugged() {}
  virtual void onDeviceUnplugged() {}
};

/// There is one for the life of the process. Any thread may call it; its state belongs to the main loop.
class ReaderController {
 public:
  /// Sets up the audio session when first called.
  static ReaderController& SharedController();
  /// The same, but if the controller exists already its delegate hears of that, at once, through `onError`.
  static ReaderController& init();

  ReaderController(const ReaderController&) = delete;
  ReaderController& operator=(const ReaderController&) = delete;

  void setDelegate(std::weak_ptr<ReaderControllerDelegate> delegate) { delegate_.set(std::move(delegate)); }
  std::shared_ptr<ReaderControllerDelegate> delegate() const { return delegate_.get().lock(); }
  /// Whether `onDevicePlugged` and `onDeviceUnplugged` are sent.
  void setDetectDeviceChange(bool detect);
  bool detectDeviceChange() const;

  // These three run on the main loop, and wait for it.

  /// Waits up to 32 s for one swipe. Like `getReaderKsn`, it does nothing while a run is under way.
  void startReader();
  /// Reads the key serial number.
  void getReaderKsn();
  /// Runs the main loop for the tenth of a second that it takes to switch the reader off.
  void stopReader();

  bool isDevicePresent() const;
  ReaderState getReaderState() const;
  /// From a start request until the run ends, also while it waits for the reader to settle.
  bool isStarted() const { return isStarted_; }
  /// From the moment the reader is powered until the run ends.
  bool isRunning() const { return isRunning_; }
  static std::string_view getReaderAPIVersion() { return "2.1.0"; }

 private:
  ReaderController();
  ~ReaderController();

  void start(ReaderMode mode);
  void powerAndRecord(ReaderMode mode);
  void stopByUser();
  void stopReaderBySystem();
  void playOffTone();

  void onRecorderState(RecorderState state);
  void onRecordingStarted();
  void deliverPackage();
  void endWithDecodeError(DecodeError error);
  void onPlugged();

  /// Queues a call of the present delegate.
  template <typename Method, typename... Arguments>
  void announce(Method method, Arguments... arguments);
  template <typename Method, typename... Arguments>
  void endWith(Method method, Arguments... arguments);

  Guarded<std::weak_ptr<ReaderControllerDelegate>> delegate_;
  Guarded<platform::Subscription> routeChanges_;
  std::atomic<bool> isStarted_{false};
  std::atomic<bool> isRunning_{false};
  std::atomic<ReaderState> readerState_{ReaderState::idle};

  /// The last stop or plug-in. The reader needs a rest after either. A plug-in is seen on the audio system's thread.
  std::atomic<platform::Instant> lastSuccessDate_;
  std::atomic<bool> isFirstGetKsnAfterPlugIn_{true};
  /// Results that come after `stopReader` are dropped.
  bool stoppedByUser_ = false;
  std::unique_ptr<ReaderPowerGenerator> playerAq_;
  std::unique_ptr<Reader_MagRecorder> magRecorder_;
};

}  // namespace tessaro::swiper

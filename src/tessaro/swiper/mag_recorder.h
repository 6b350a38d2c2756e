// Runs one recording from start to result, and tells how it goes as one state.
#pragma once

#include <functional>
#include <optional>

#include "tessaro/platform/audio/types.h"
#include "tessaro/platform/device/notification_center.h"
#include "tessaro/platform/threads/run_loop.h"
#include "tessaro/swiper/fsk_controller.h"
#include "tessaro/swiper/signal_receiver.h"

namespace tessaro::swiper {

enum class ReaderMode { swipe = 0, ksn = 1 };

enum class RecorderState {
  idle = 0,
  recording = 1,
  decoded = 2,
  timedOut = 3,
  interrupted = 4,
  activationFailed = 5,
  setUpFailed = 6,
  activationFailedAtSetUp = 7,
  nothingDecoded = 8,
  wrongRoute = 9,
  noRoute = 10,
  crcMismatch = 11,
  malformed = 12,
  swipeFailed = 13,
  decoding = 19,
  swipeDetected = 21,
  ksnTimedOut = 22,
  microphoneDenied = 30,
};

/// Belongs to the main loop.
class Reader_MagRecorder {
 public:
  /// Hears each announced state inside the call that causes it, and may call the recorder.
  using Observer = std::function<void(RecorderState)>;

  /// Sets up the audio session.
  explicit Reader_MagRecorder(Observer observer);

  /// Starts a recording, or announces why it cannot.
  void Track2Decoding(ReaderMode mode);
  /// Goes back to idle without announcing it.
  void StopRecord();
  /// For the recording that has just been started.
  void SetDecodeMagControllerTimeout(platform::Duration limit) { receiver_.detector().SetTimeoutLimit(limit); }

  static bool IsHeadSetPluggedIn();
  RecorderState magRecorderState() const { return state_; }
  /// Whether the microphone is being recorded.
  bool isListening() const { return state_ == RecorderState::recording || state_ == RecorderState::swipeDetected; }
  ReaderMode readerMode() const { return mode_; }
  /// In the state `decoded`.
  const Package& package() const { return fskController_.result().value(); }

 private:
  void setUpSession();
  /// What stands in the way of recording, if anything.
  static std::optional<RecorderState> prepareSession();

  void CheckState();
  void pollAgain();
  void indicateLongSwipe();
  void followDecode();
  void finish(RecorderState state);

  void MakeNotify(RecorderState state);
  /// The next poll or stop announces whichever state is current by then.
  void setSilently(RecorderState state);
  void announcePendingState();

  void onInterruption(platform::Interruption interruption);
  void onInputAvailabilityChanged();
  void onRouteChanged();
  void interrupt();

  Observer observer_;
  RecorderState state_ = RecorderState::idle;
  bool updateState_ = false;
  ReaderMode mode_ = ReaderMode::swipe;
  bool swipeIndicated_ = false;
  bool decodeStarted_ = false;

  ReaderSignalReceiver receiver_;
  Reader_FskController fskController_;
  platform::ScopedTimer poll_;
  platform::Subscription interruptions_;
  platform::Subscription routeChanges_;
  platform::Subscription inputChanges_;
};

}  // namespace tessaro::swiper

// The audio session while a reader is in use: its set-up, its interruptions, the plug and the volume.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/platform/audio/types.h"
#include "tessaro/platform/device/notification_center.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::navok {

enum class AudioEvent {
  setupFailed = 6,
  activationFailed = 7,
  deactivationFailed = 8,
  /// Follows `interruptionBegan`, once the session is inactive.
  interruptionSettled = 101,
  interruptionEnded = 102,
  interruptionBegan = 103,
  /// The session has to be set up again.
  routeLost = 202,
  plugged = 401,
  unplugged = 402,
  otherAudioPlaying = 501,
};

/// What the session calls its route. Only `headsetInOut` can be a reader.
enum class AudioRouteType {
  /// Any other name, none, or a route that could not be read.
  unknown = 0,
  headsetInOut = 1,
  receiver = 2,
  receiverAndMicrophone = 3,
  speakerAndMicrophone = 4,
  headphonesAndMicrophone = 5,
  speaker = 6,
};

/// Its owner's lock guards it, and it must be held by a `shared_ptr`. The observer may call back into it.
class AE1_AudioController : public std::enable_shared_from_this<AE1_AudioController> {
 public:
  static constexpr std::string_view kVersion = "1166";

  /// Runs a task at once, with the owner's lock held.
  using Exclusive = std::function<void(const platform::Task&)>;
  using Observer = std::function<void(AudioEvent)>;

  explicit AE1_AudioController(Exclusive exclusive) : exclusive_(std::move(exclusive)) {}

  void setObserver(Observer observer) { observer_ = std::move(observer); }
  /// For good: tells nobody any more, stops polling and listening, and gives the session and the volume back.
  void close();

  // A failure of any of these three is an event.
  void setupAudioSession();
  bool activateAudioSession();
  bool deactivateAudioSession();
  /// Makes the next set-up, by any controller, initialise the session again.
  static void ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();

  static AudioRouteType CheckAudioRouteType();
  /// A four-pole plug, and an input to record from.
  static bool IsHeadSetPluggedIn();
  /// A four-pole plug. Every call counts as a reading of the route, and can find that it is lost.
  bool isDevicePresent();
  /// Polls the route ten times a second, on the calling thread's loop.
  void setDetectDeviceChange(bool detect);

  /// From 0 to 1; 0 leaves the volume alone.
  void setupAudioVolume(double volume) { requiredAudioVolume_ = volume; }
  void enableVolumeAdjustInBackground(bool enable) { mayAdjustInBackground_ = enable; }
  /// Holds the volume there from now on, five times a second, on the calling thread's loop.
  void startPollingUpdateAudioVolume();
  void stopPollingUpdateAudioVolume();
  /// Hiding remembers the user's volume and showing restores it. Done on the main thread, without waiting.
  void toggleSystemVolumePopup(bool hide);

 private:
  /// A closure that runs `action` under the lock, unless this controller is gone or closed.
  template <typename Action>
  auto guarded(Action action);

  /// What to print if a step fails.
  std::optional<std::string> prepareSession();
  void onInterruption(platform::Interruption interruption);
  void publish(AudioEvent event);

  void loseRoute();
  void restartPollingDetectDevice();
  void pollingDetectDevice();

  bool mayAdjustVolume() const;
  void updateAudioVolume();
  void hideSystemVolumePopup();
  void showSystemVolumePopup();

  const Exclusive exclusive_;
  Observer observer_;
  bool isClosed_ = false;
  platform::Subscription interruptions_;
  platform::Subscription mediaServerDeaths_;

  bool detectDeviceChange_ = false;
  bool isDevicePlugged_ = false;
  int headphoneReadings_ = 0;
  bool isReportingLostRoute_ = false;
  platform::ScopedTimer routePoll_;

  double requiredAudioVolume_ = 0;
  bool mayAdjustInBackground_ = false;
  bool isPollingVolume_ = false;
  platform::ScopedTimer volumePoll_;
  bool isVolumePopupHidden_ = false;
  double originalVolume_ = -1;
};

namespace AE1_Recoverwav {

/// Plays a short sound, which makes the audio system open a stuck route again.
void TryRecover();

}  // namespace AE1_Recoverwav

}  // namespace tessaro::navok

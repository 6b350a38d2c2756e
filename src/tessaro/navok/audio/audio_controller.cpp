/*
 * Prepares the audio session for a reader on the headset route, watches that route for plugging
 * and unplugging, and holds the output volume at the required level while a reader is present.
 * Timers and system notifications enter through `guarded`, and what they find leaves through
 * `publish` to a single observer. A process-wide flag records that the session is initialised;
 * losing the route clears it, so a later setup initialises again. Presence checks can themselves
 * trigger that loss, which makes them more than plain queries.
 */
#include "tessaro/navok/audio/audio_controller.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>
#include <utility>

#include "tessaro/navok/audio/waveform.h"
#include "tessaro/platform/audio/session.h"
#include "tessaro/platform/audio/wav.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::navok {
namespace {

namespace console = platform::console;
namespace Session = platform::AudioSession;
using platform::AudioStatus;

// Nine headphone readings at this pace take about 0.9 s, or less when the volume poll reads the
// route too.
constexpr auto kRoutePollInterval = 100ms;
constexpr auto kVolumePollInterval = 200ms;
/// A reader that is taken for mere headphones this many times in a row has not been recognised.
constexpr int kMostHeadphoneReadings = 9;

// Shared by the controllers of the process. It is atomic because static functions clear it without
// entering `exclusive_`.
std::atomic<bool> magRecorderHasAudioSessionInitialized{false};

struct StatusName {
  AudioStatus status;
  std::string_view name;
};

constexpr StatusName kStatusNames[] = {
    {AudioStatus::notActive, "kAudioSessionNotActiveError"},
    {AudioStatus::incompatibleCategory, "kAudioSessionIncompatibleCategory"},
    {AudioStatus::notInitialized, "kAudioSessionNotInitialized"},
    {AudioStatus::badPropertySize, "kAudioSessionBadPropertySizeError"},
    {AudioStatus::noCategorySet, "kAudioSessionNoCategorySet"},
    {AudioStatus::initializationFailed, "kAudioSessionInitializationError"},
    {AudioStatus::alreadyInitialized, "kAudioSessionAlreadyInitialized"},
    {AudioStatus::noHardware, "kAudioServicesNoHardwareError"},
    {AudioStatus::unsupportedProperty, "kAudioSessionUnsupportedPropertyError"},
    {AudioStatus::unspecified, "kAudioSessionUnspecifiedError"},
};

struct RouteName {
  std::string_view name;
  AudioRouteType type;
};

constexpr RouteName kRouteNames[] = {
    {"HeadsetInOut", AudioRouteType::headsetInOut},
    {"Receiver", AudioRouteType::receiver},
    {"ReceiverAndMicrophone", AudioRouteType::receiverAndMicrophone},
    {"SpeakerAndMicrophone", AudioRouteType::speakerAndMicrophone},
    {"HeadphonesAndMicrophone", AudioRouteType::headphonesAndMicrophone},
    {"Speaker", AudioRouteType::speaker},
};

// A status missing from the table still gets a printable text.
std::string_view nameOf(AudioStatus status) {
  const auto* found = std::ranges::find(kStatusNames, status, &StatusName::status);
  return found == std::end(kStatusNames) ? "Other audio error" : found->name;
}

/// Leaves a volume alone that agrees in the first decimal, since the hardware has only coarse steps.
void setVolume(double volume) {
  // A current 0.52 and a wanted 0.58 both truncate to 5, so nothing is set; 0.49 and 0.51 give 4
  // and 5, so the volume is set. Zero or less means there is no volume to apply.
  if (volume <= 0 || std::trunc(Session::outputVolume() * 10.0F) == std::trunc(volume * 10)) return;
  std::ignore = Session::setOutputVolume(static_cast<float>(volume));
}

}  // namespace

// Wraps a member function for use as a callback. The weak pointer lets the controller be destroyed
// while a callback is pending, and the closed test runs inside `exclusive_`, so a late callback
// does nothing. The controller must be owned by a `shared_ptr`, or the weak pointer is empty and
// callbacks are dropped.
template <typename Action>
auto AE1_AudioController::guarded(Action action) {
  return [exclusive = exclusive_, weak = weak_from_this(), action](auto... arguments) {
    exclusive([&] {
      const auto self = weak.lock();
      if (self && !self->isClosed_) std::invoke(action, *self, arguments...);
    });
  };
}

// The observer goes first, so a failed deactivation at the end is not published. `isClosed_` is
// set before the timers are cancelled, and also silences a route poll that the presence check in
// `showSystemVolumePopup` may start again. The volume is restored before the session is
// deactivated.
void AE1_AudioController::close() {
  observer_ = {};
  isClosed_ = true;
  routePoll_.cancel();
  stopPollingUpdateAudioVolume();
  interruptions_.cancel();
  mediaServerDeaths_.cancel();
  showSystemVolumePopup();
  deactivateAudioSession();
}

void AE1_AudioController::setupAudioSession() {
  if (const auto failure = prepareSession()) {
    console::write(*failure);
    publish(AudioEvent::setupFailed);
  } else if (isDevicePresent()) {
    // Records a reader that is already there, so the first poll does not announce it as newly
    // plugged.
    isDevicePlugged_ = true;
  }
}

// Returns the failure text, or nothing on success. It may run repeatedly: the flag and the two
// observer tests keep finished steps from being done twice.
std::optional<std::string> AE1_AudioController::prepareSession() {
  if (!magRecorderHasAudioSessionInitialized) {
    const auto result = Session::initialize();
    // Being already initialised counts as success, since the flag can be cleared while the session
    // itself lives on.
    if (!result && platform::audioStatus(result.error()) != AudioStatus::alreadyInitialized) {
      console::write("AELog_Audio_ASI");
      return fmt::format("ERROR INITIALIZING AUDIO SESSION! {}", result.error().code);
    }
    magRecorderHasAudioSessionInitialized = true;
  }
  if (!interruptions_) interruptions_ = Session::observeInterruptions(guarded(&AE1_AudioController::onInterruption));
  if (!Session::setCategory(platform::AudioCategory::playAndRecord)) return "couldn't set audio category!";
  if (!mediaServerDeaths_)
    mediaServerDeaths_ = Session::observeMediaServerDeath([] { console::write("Audi Server Died"); });

  const auto hasInput = Session::isInputAvailable();
  // A failed query ends the setup, whereas a missing input is merely logged.
  if (!hasInput) return fmt::format("ERROR GETTING INPUT AVAILABILITY! {}", hasInput.error().code);
  if (!*hasInput) console::write("MagRecorder - init - No Input Available");
  if (Session::isInputGainSettable()) std::ignore = Session::setInputGain(1);
  return std::nullopt;
}

bool AE1_AudioController::activateAudioSession() {
  if (Session::setActive(true)) return true;
  publish(Session::isOtherAudioPlaying() ? AudioEvent::otherAudioPlaying : AudioEvent::activationFailed);
  return false;
}

bool AE1_AudioController::deactivateAudioSession() {
  const auto result = Session::setActive(false);
  if (result) return true;
  console::write(fmt::format("AELog - {}", nameOf(platform::audioStatus(result.error()))));
  publish(AudioEvent::deactivationFailed);
  return false;
}

void AE1_AudioController::ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd() {
  magRecorderHasAudioSessionInitialized = false;
}

// When an interruption begins, volume polling stops before the session is deactivated. When it
// ends, the session is reactivated before the observer hears of it. Route polling restarts here,
// but volume polling does not.
void AE1_AudioController::onInterruption(platform::Interruption interruption) {
  if (interruption == platform::Interruption::began) {
    publish(AudioEvent::interruptionBegan);
    stopPollingUpdateAudioVolume();
    std::ignore = Session::setActive(false);
    publish(AudioEvent::interruptionSettled);
  } else {
    std::ignore = Session::setActive(true);
    publish(AudioEvent::interruptionEnded);
    restartPollingDetectDevice();
  }
}

void AE1_AudioController::publish(AudioEvent event) {
  // A copy, because the observer may close this controller.
  if (const Observer observer = observer_) observer(event);
}

// An unreadable route and a name missing from the table both give `unknown`.
AudioRouteType AE1_AudioController::CheckAudioRouteType() {
  const auto route = Session::route();
  if (!route) return AudioRouteType::unknown;
  const auto* found = std::ranges::find(kRouteNames, route->name, &RouteName::name);
  return found == std::end(kRouteNames) ? AudioRouteType::unknown : found->type;
}

bool AE1_AudioController::IsHeadSetPluggedIn() {
  return CheckAudioRouteType() == AudioRouteType::headsetInOut && Session::isInputAvailable().value_or(false);
}

// Also counts consecutive headphone readings, and may publish `routeLost` and restart the route
// poll.
bool AE1_AudioController::isDevicePresent() {
  const auto route = Session::route();
  if (!route) {
    console::write(fmt::format("Err_AR1: {}", route.error().code));
    loseRoute();
    return false;
  }
  // An empty name means no reader, but leaves the headphone count untouched.
  if (route->name.empty()) return false;
  // Eight headphone readings followed by a headset bring the count back to 0; a ninth in a row
  // calls `loseRoute`, which also resets it.
  headphoneReadings_ = route->name == platform::AudioRoute::kHeadphoneName ? headphoneReadings_ + 1 : 0;
  if (headphoneReadings_ == kMostHeadphoneReadings) loseRoute();
  return route->isHeadset();
}

void AE1_AudioController::loseRoute() {
  headphoneReadings_ = 0;
  // The observer answers by setting the session up, which reads the route again.
  if (isReportingLostRoute_) return;
  isReportingLostRoute_ = true;
  publish(AudioEvent::routeLost);
  isReportingLostRoute_ = false;
  magRecorderHasAudioSessionInitialized = false;
  restartPollingDetectDevice();
}

void AE1_AudioController::setDetectDeviceChange(bool detect) {
  detectDeviceChange_ = detect;
  // Takes the present state as the baseline, so switching detection on reports later changes
  // alone.
  isDevicePlugged_ = isDevicePresent();
  restartPollingDetectDevice();
}

// Cancels the pending check first, so repeated calls leave one timer. It is a one-shot on the
// current run loop, armed again after each check.
void AE1_AudioController::restartPollingDetectDevice() {
  routePoll_.cancel();
  if (!detectDeviceChange_) return;
  routePoll_ =
      platform::RunLoop::current().postAfter(kRoutePollInterval, guarded(&AE1_AudioController::pollingDetectDevice));
}

void AE1_AudioController::pollingDetectDevice() {
  if (!detectDeviceChange_) return;
  const bool isPresent = isDevicePresent();
  if (isPresent != isDevicePlugged_) {
    // Stored before publishing, so a check made from within the observer does not report the same
    // change again.
    isDevicePlugged_ = isPresent;
    if (!isPresent) stopPollingUpdateAudioVolume();
    publish(isPresent ? AudioEvent::plugged : AudioEvent::unplugged);
  }
  restartPollingDetectDevice();
}

void AE1_AudioController::startPollingUpdateAudioVolume() {
  isPollingVolume_ = true;
  volumePoll_ =
      platform::RunLoop::current().postEvery(kVolumePollInterval, guarded(&AE1_AudioController::updateAudioVolume));
}

// The flag stops a tick that was already on its way when the timer was cancelled.
void AE1_AudioController::stopPollingUpdateAudioVolume() {
  isPollingVolume_ = false;
  volumePoll_.cancel();
}

bool AE1_AudioController::mayAdjustVolume() const {
  return mayAdjustInBackground_ || platform::applicationState() == platform::ApplicationState::active;
}

// Runs every 200 ms, so a volume the user turns down is raised again while the reader is present.
void AE1_AudioController::updateAudioVolume() {
  if (isPollingVolume_ && mayAdjustVolume() && isDevicePresent()) setVolume(requiredAudioVolume_);
}

// The change happens later, on the main run loop, and is dropped if the controller closes first.
void AE1_AudioController::toggleSystemVolumePopup(bool hide) {
  platform::RunLoop::main().post(
      guarded(hide ? &AE1_AudioController::hideSystemVolumePopup : &AE1_AudioController::showSystemVolumePopup));
}

void AE1_AudioController::hideSystemVolumePopup() {
  // A second call must stop here, or it would overwrite the user's original volume with the one
  // set for the reader.
  if (std::exchange(isVolumePopupHidden_, true)) return;
  Session::setVolumeIndicatorHidden(true);
  if (isDevicePresent()) originalVolume_ = Session::outputVolume();
}

void AE1_AudioController::showSystemVolumePopup() {
  if (!std::exchange(isVolumePopupHidden_, false)) return;
  // Restores the volume while the system indicator is still hidden.
  if (isDevicePresent() && mayAdjustVolume()) setVolume(originalVolume_);
  Session::setVolumeIndicatorHidden(false);
}

// Plays a fiftieth of a second of silence; 128 is the midpoint of unsigned 8-bit samples. The flag
// is cleared whether or not the sound could be played, so the next setup initialises the session
// again.
void AE1_Recoverwav::TryRecover() {
  constexpr std::size_t kFrames = kSampleRate / 50;
  constexpr std::uint8_t kSilence = 128;
  const Bytes sound = platform::makeWav({.sampleRate = kSampleRate}, Bytes(kFrames, kSilence));
  if (const auto player = platform::WavPlayer::open(sound)) std::ignore = (*player)->play();
  AE1_AudioController::ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();
}

}  // namespace tessaro::navok

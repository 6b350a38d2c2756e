/*
 * Holds the process's one audio device and carries its events to observers. Requests go down: each
 * one fetches the current device and forwards to it, with gains and volumes clamped first. Events
 * come up: a device calls into `AudioEvents`, which numbers the event and posts it to the main
 * loop, where the notification center hands it to the observers of that name. An observer compares
 * the number with the count it saw when it registered, and ignores what was announced earlier.
 */
#include "tessaro/platform/audio/session.h"

#include <algorithm>
#include <atomic>

#include "tessaro/core/guarded.h"
#include "tessaro/platform/audio/audio_device.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::platform {
namespace {

constexpr std::string_view kRouteChanged = "RouteChanged";
constexpr std::string_view kInterrupted = "Interrupted";
constexpr std::string_view kInputAvailabilityChanged = "InputAvailabilityChanged";
constexpr std::string_view kMediaServerDied = "MediaServerDied";

// Takes the device's place until one is set, so callers need no null check. It answers questions
// as a machine with an empty jack, no input and no volume would, and refuses to prepare or start a
// stream. What it does not override is left to the defaults of `AudioDevice`.
class AbsentDevice final : public AudioDevice {
 public:
  Result<AudioRoute> route() override { return AudioRoute::speaker(); }
  Result<bool> isInputAvailable() override { return false; }
  float outputVolume() override { return 0; }
  Result<> setOutputVolume(float) override { return absent(); }
  Result<> prepareStream(const StreamFormat&) override { return absent(); }
  Result<StreamId> startStream(const StreamFormat&, StreamCallback) override { return absent(); }
  // Succeeds, since no stream can have been started here that would still need stopping.
  Result<> stopStream(StreamId) override { return {}; }

 private:
  static tl::unexpected<Error> absent() { return audioFailure(AudioStatus::noHardware); }
};

struct Session {
  Guarded<std::shared_ptr<AudioDevice>> device{std::make_shared<AbsentDevice>()};
  NotificationCenter events;
  std::atomic<std::int64_t> eventCount{0};
};

Session& session() {
  // Created on first use and not destroyed, so threads that are still running while the process
  // exits can go on using it.
  static auto& instance = *new Session;
  return instance;
}

void announce(std::string_view name, std::any detail = {}) {
  // The number is taken when the event is announced, not when it is delivered. The first event
  // gets 1, so an observer registered before it, with a count of 0, receives it.
  const Notification event{std::string(name), std::move(detail), ++session().eventCount};
  RunLoop::main().post([event] { session().events.post(event); });
}

// An observer reads the present state when it registers, so older events that are still queued would mislead it.
Subscription observe(std::string_view name, std::function<void(const std::any&)> observer) {
  // With three events announced so far, `known` is 3: event 3, if still queued, is skipped on
  // delivery, and event 4 gets through.
  const std::int64_t known = session().eventCount;
  return session().events.observe(name, [known, observer = std::move(observer)](const Notification& event) {
    if (event.info.integer() > known) observer(event.object);
  });
}

template <typename Detail>
Subscription observeWithDetail(std::string_view name, std::function<void(const Detail&)> observer) {
  return observe(name, [observer = std::move(observer)](const std::any& detail) {
    // The cast throws if the type differs, so what is announced under a name must be exactly the
    // `Detail` its observers ask for: `RouteChange` for `kRouteChanged`, `Interruption` for
    // `kInterrupted`.
    observer(std::any_cast<const Detail&>(detail));
  });
}

Subscription observePlain(std::string_view name, std::function<void()> observer) {
  return observe(name, [observer = std::move(observer)](const std::any&) { observer(); });
}

}  // namespace

void setAudioDevice(std::shared_ptr<AudioDevice> device) {
  // Null takes the device away again. Storing a replacement keeps the rule that `audioDevice()`
  // can be dereferenced unchecked, as the functions below do.
  if (!device) device = std::make_shared<AbsentDevice>();
  session().device.set(std::move(device));
}

// The caller shares ownership, so a device that is replaced during a call lives until that call is
// over.
std::shared_ptr<AudioDevice> audioDevice() { return session().device.get(); }

namespace AudioEvents {

void routeChanged(const RouteChange& change) { announce(kRouteChanged, change); }
void interrupted(Interruption interruption) { announce(kInterrupted, interruption); }
void inputAvailabilityChanged() { announce(kInputAvailabilityChanged); }
void mediaServerDied() { announce(kMediaServerDied); }

}  // namespace AudioEvents

namespace AudioSession {

Result<> initialize() { return audioDevice()->initialize(); }
Result<> setCategory(AudioCategory category) { return audioDevice()->setCategory(category); }
Result<> setMode(AudioMode mode) { return audioDevice()->setMode(mode); }
Result<> setActive(bool active) { return audioDevice()->setActive(active); }
Result<> setPreferredSampleRate(int rate) { return audioDevice()->setPreferredSampleRate(rate); }

Result<AudioRoute> route() { return audioDevice()->route(); }
Result<bool> isInputAvailable() { return audioDevice()->isInputAvailable(); }
bool isInputGainSettable() { return audioDevice()->isInputGainSettable(); }
Result<> setInputGain(float gain) { return audioDevice()->setInputGain(std::clamp(gain, 0.0F, 1.0F)); }

float outputVolume() { return audioDevice()->outputVolume(); }
Result<> setOutputVolume(float volume) { return audioDevice()->setOutputVolume(std::clamp(volume, 0.0F, 1.0F)); }
void setVolumeIndicatorHidden(bool hidden) { audioDevice()->setVolumeIndicatorHidden(hidden); }

bool isOtherAudioPlaying() { return audioDevice()->isOtherAudioPlaying(); }
bool isMonoAudioEnabled() { return audioDevice()->isMonoAudioEnabled(); }
void setRemoteControlClaimed(bool claimed) { audioDevice()->setRemoteControlClaimed(claimed); }

RecordPermission recordPermission() { return audioDevice()->recordPermission(); }

void requestRecordPermission(std::function<void(bool granted)> completion) {
  // One device serves both steps, so the question goes to the same device that called the
  // permission undetermined, even if another is set in between.
  const auto device = audioDevice();
  const RecordPermission permission = device->recordPermission();
  if (permission != RecordPermission::undetermined) {
    completion(permission == RecordPermission::granted);
    return;
  }
  device->askForRecordPermission([completion = std::move(completion)](bool granted) {
    // Whichever thread the device answers on, the completion runs on the main loop.
    RunLoop::main().post([completion, granted] { completion(granted); });
  });
}

bool mayRecord() {
  if (recordPermission() == RecordPermission::denied) return false;
  // Asks the user only while the permission is undetermined; if it is granted, the empty
  // completion just runs at once. The result is therefore true before an undecided user has
  // answered.
  requestRecordPermission([](bool) {});
  return true;
}

Subscription observeRouteChanges(std::function<void(const RouteChange&)> observer) {
  return observeWithDetail<RouteChange>(kRouteChanged, std::move(observer));
}

Subscription observeInterruptions(std::function<void(Interruption)> observer) {
  return observeWithDetail<Interruption>(kInterrupted, std::move(observer));
}

Subscription observeInputAvailability(std::function<void()> observer) {
  return observePlain(kInputAvailabilityChanged, std::move(observer));
}

Subscription observeMediaServerDeath(std::function<void()> observer) {
  return observePlain(kMediaServerDied, std::move(observer));
}

}  // namespace AudioSession
}  // namespace tessaro::platform

// The one audio session and the one jack that all audio readers share.
#pragma once

#include <functional>

#include "tessaro/platform/audio/types.h"
#include "tessaro/platform/device/notification_center.h"

/// Any thread may use it. No operation waits on the clock or calls an observer.
namespace tessaro::platform::AudioSession {

/// May be repeated. The other operations do not depend on it.
[[nodiscard]] Result<> initialize();
[[nodiscard]] Result<> setCategory(AudioCategory category);
[[nodiscard]] Result<> setMode(AudioMode mode);
[[nodiscard]] Result<> setActive(bool active);
[[nodiscard]] Result<> setPreferredSampleRate(int rate);

[[nodiscard]] Result<AudioRoute> route();
[[nodiscard]] Result<bool> isInputAvailable();
bool isInputGainSettable();
[[nodiscard]] Result<> setInputGain(float gain);

/// From 0 to 1.
float outputVolume();
[[nodiscard]] Result<> setOutputVolume(float volume);
/// Keeps the system from showing its indicator while a library changes the volume.
void setVolumeIndicatorHidden(bool hidden);

bool isOtherAudioPlaying();
/// The accessibility setting that plays the same signal on both channels.
bool isMonoAudioEnabled();
/// While claimed, what looks like a press of the headset's button starts no other application's music.
void setRemoteControlClaimed(bool claimed);

RecordPermission recordPermission();
/// Answers inside the call if the user has decided, and otherwise later, on the main loop.
void requestRecordPermission(std::function<void(bool granted)> completion);
/// Requests the permission without waiting: true unless it is already denied.
bool mayRecord();

// Observers are called on the main loop, in the order of the events.
Subscription observeRouteChanges(std::function<void(const RouteChange&)> observer);
Subscription observeInterruptions(std::function<void(Interruption)> observer);
Subscription observeInputAvailability(std::function<void()> observer);
Subscription observeMediaServerDeath(std::function<void()> observer);

}  // namespace tessaro::platform::AudioSession

// What the audio session, the streams and the host's device all speak of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/error.h"

namespace tessaro::platform {

inline constexpr std::string_view kAudioErrorDomain = "AudioError";

/// The code of an audio error. A device may also give codes of its own.
enum class AudioStatus : int {
  ok = 0,
  unspecified = 1,
  noHardware = 2,
  notInitialized = 3,
  alreadyInitialized = 4,
  initializationFailed = 5,
  notActive = 6,
  noCategorySet = 7,
  incompatibleCategory = 8,
  unsupportedProperty = 9,
  badPropertySize = 10,
  unsupportedFormat = 11,
  busy = 0x21616374,  ///< "!act": the session cannot be deactivated while sound is running.
};

/// The failed `Result` for a status, with a description.
tl::unexpected<Error> audioFailure(AudioStatus status);
inline AudioStatus audioStatus(const Error& error) { return static_cast<AudioStatus>(error.code); }

enum class AudioCategory { playback, playAndRecord };
/// In measurement mode the device leaves the signal alone: no gain control, no filters.
enum class AudioMode { standard, measurement };
enum class RecordPermission { undetermined, granted, denied };

enum class AudioPort { speaker, receiver, headphones, builtInMicrophone, headsetMicrophone, other };

/// Where sound goes and comes from, both as a name and as ports.
struct AudioRoute {
  static constexpr std::string_view kHeadsetName = "HeadsetInOut";
  static constexpr std::string_view kHeadphoneName = "Headphone";
  static constexpr std::string_view kSpeakerName = "Speaker";

  /// A four-pole plug, which is what every reader looks like.
  static AudioRoute headset();
  /// Headphones without a microphone.
  static AudioRoute headphones();
  /// An empty jack.
  static AudioRoute speaker();

  bool isHeadset() const { return name == kHeadsetName; }
  bool hasOutput(AudioPort port) const;
  bool operator==(const AudioRoute&) const = default;

  /// Empty when there is no route at all.
  std::string name;
  std::vector<AudioPort> outputs;
  std::vector<AudioPort> inputs;
};

enum class RouteChangeReason {
  unknown = 0,
  newDeviceAvailable = 1,
  oldDeviceUnavailable = 2,
  categoryChange = 3,
  overridden = 4,
  wakeFromSleep = 6,
  noSuitableRoute = 7,
};

struct RouteChange {
  RouteChangeReason reason = RouteChangeReason::unknown;
  AudioRoute oldRoute;
};

/// Between the two, something else has the device and streams get no buffers.
enum class Interruption { ended = 0, began = 1 };

struct StereoFrame {
  std::int16_t left = 0;
  std::int16_t right = 0;

  bool operator==(const StereoFrame&) const = default;
};

}  // namespace tessaro::platform

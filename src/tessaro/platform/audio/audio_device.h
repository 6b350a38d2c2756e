// The sound hardware, as the host supplies it. Only hosts and the simulated jack include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "tessaro/platform/audio/types.h"

namespace tessaro::platform {

enum class StreamDirection { output, input, duplex };

struct StreamFormat {
  StreamDirection direction = StreamDirection::output;
  int sampleRate = 0;
  /// Every buffer has exactly this many frames. 0 leaves it to the device, which may then vary it.
  std::size_t framesPerBuffer = 0;
};

/// One turn of a stream. The side that the stream lacks is empty; in a duplex stream both are equally long.
struct StreamBuffers {
  std::span<const std::int16_t> input;
  /// Silent on entry.
  std::span<StereoFrame> output;
  /// Anything but `ok` means that the microphone could not be read for this turn.
  AudioStatus inputStatus = AudioStatus::ok;
};

/// Neither blocks nor allocates. False makes this turn the last; its output is still played.
using StreamCallback = std::function<bool(const StreamBuffers&)>;
using StreamId = std::uint64_t;

/// Any thread may call any operation. What has a body here is optional.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  [[nodiscard]] virtual Result<AudioRoute> route() = 0;
  [[nodiscard]] virtual Result<bool> isInputAvailable() = 0;
  /// From 0 to 1.
  virtual float outputVolume() = 0;
  [[nodiscard]] virtual Result<> setOutputVolume(float volume) = 0;

  /// Whether a stream of this format could be started.
  [[nodiscard]] virtual Result<> prepareStream(const StreamFormat& format) = 0;
  /// Calls back on a thread of the device's until the stream ends, then lets go of the callback. Several streams
  /// may run at once, at different rates: outputs are mixed, and every input hears the microphone.
  [[nodiscard]] virtual Result<StreamId> startStream(const StreamFormat& format, StreamCallback callback) = 0;
  /// Waits for a running callback, and no other follows, even if it reports a failure. A stream that has ended by
  /// itself is no error. Never called from the stream's own callback.
  [[nodiscard]] virtual Result<> stopStream(StreamId stream) = 0;

  [[nodiscard]] virtual Result<> initialize() { return {}; }
  [[nodiscard]] virtual Result<> setCategory(AudioCategory /*category*/) { return {}; }
  [[nodiscard]] virtual Result<> setMode(AudioMode /*mode*/) { return {}; }
  [[nodiscard]] virtual Result<> setActive(bool /*active*/) { return {}; }
  [[nodiscard]] virtual Result<> setPreferredSampleRate(int /*rate*/) { return {}; }
  virtual bool isInputGainSettable() { return false; }
  [[nodiscard]] virtual Result<> setInputGain(float /*gain*/) { return audioFailure(AudioStatus::unsupportedProperty); }
  virtual bool isOtherAudioPlaying() { return false; }
  virtual bool isMonoAudioEnabled() { return false; }
  virtual void setRemoteControlClaimed(bool /*claimed*/) {}
  virtual void setVolumeIndicatorHidden(bool /*hidden*/) {}

  virtual RecordPermission recordPermission() { return RecordPermission::granted; }
  /// Called only while the permission is undetermined. The answer may come from any thread.
  virtual void askForRecordPermission(std::function<void(bool granted)> answer) { answer(true); }
};

/// Install it before creating a reader. Without a device the jack is empty, there is no input, and no stream opens.
void setAudioDevice(std::shared_ptr<AudioDevice> device);
/// Never null.
std::shared_ptr<AudioDevice> audioDevice();

/// How the device tells of a change that has happened. From any thread; the observers hear of it on the main loop.
namespace AudioEvents {

void routeChanged(const RouteChange& change);
void interrupted(Interruption interruption);
void inputAvailabilityChanged();
void mediaServerDied();

}  // namespace AudioEvents
}  // namespace tessaro::platform

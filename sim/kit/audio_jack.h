// A headset jack whose samples keep step with the platform's clock, and the socket for simulated audio readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "tessaro/platform/audio/types.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::sim {

using Samples = std::vector<std::int16_t>;

/// Whatever is plugged into the jack. It answers with `AudioJack::send`.
class JackPeer {
 public:
  virtual ~JackPeer() = default;

  /// The next 20 ms of all that is played, mixed, at `AudioJack::kRate`. A lone stream of that rate arrives sample
  /// for sample; the system volume is not applied. Called on the jack's thread, and it may call the jack.
  /// While no stream runs nothing is heard, after one last silent stretch.
  virtual void hear(std::span<const platform::StereoFrame> frames) = 0;
};

/// The process's audio device for as long as it lives. It starts empty, at full volume, with an input and with
/// permission to record. Any thread may use it. Its thread sleeps while no stream runs.
class AudioJack {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kAlways = std::numeric_limits<int>::max();

  /// The device's operations. A WAV player is an output; `readInput` is one buffer of the microphone.
  enum class Call {
    initialize,
    setCategory,
    setMode,
    activate,
    deactivate,
    setPreferredSampleRate,
    readRoute,
    readInputAvailability,
    setInputGain,
    setOutputVolume,
    openOutput,
    openInput,
    openDuplex,
    startOutput,
    startInput,
    startDuplex,
    stopStream,
    readInput,
  };

  /// What the libraries have made of the device.
  struct State {
    platform::AudioCategory category = platform::AudioCategory::playback;
    platform::AudioMode mode = platform::AudioMode::standard;
    bool active = false;
    int preferredSampleRate = 0;
    float inputGain = 0;
    float volume = 1;
    bool volumeIndicatorHidden = false;
    bool remoteControlClaimed = false;
    /// Running streams; a duplex one counts in both.
    int playing = 0;
    int recording = 0;
  };

  AudioJack();
  AudioJack(const AudioJack&) = delete;
  AudioJack& operator=(const AudioJack&) = delete;
  ~AudioJack();

  /// Makes the route a headset and announces it. The peer must be unplugged or detached before it is destroyed.
  void plug(JackPeer& peer);
  /// A headset that hears nothing.
  void plug();
  /// Makes the route the speaker, announces it and drops what was still to be sent. Waits for a running `hear`.
  void unplug();
  /// For a peer's destructor: if it is the one plugged in, it hears no more. The route stays as it is.
  void detach(const JackPeer& peer);
  /// Any other change of route. The peer stays.
  void changeRoute(platform::AudioRoute route, platform::RouteChangeReason reason);

  /// Puts a signal on the microphone line, `delay` after now or after the end of what was sent before. Each
  /// recording gets it at its own rate, sample for sample where the rates agree. What nobody records is lost.
  void send(Samples samples, int sampleRate = kRate, platform::Duration delay = {});
  /// Whether something that was sent has yet to end.
  bool isSending() const;
  /// Adds Gaussian noise to the microphone line from now on; 0 ends it.
  void setNoise(double deviation, unsigned seed = 1);

  /// Until it ends, streams get no buffers.
  void beginInterruption();
  void endInterruption();
  void setInputAvailable(bool available);
  void killMediaServer();
  void setVolume(float volume);
  void setOtherAudioPlaying(bool playing);
  void setMonoAudio(bool enabled);
  /// Deciding answers the requests that were made while it was undetermined.
  void setRecordPermission(platform::RecordPermission permission);
  /// For streams that leave the size to the device, from their next buffer on. At first 512.
  void setFramesPerBuffer(std::size_t frames);

  /// Makes the next `times` such calls fail.
  void fail(Call call, int times = kAlways, platform::AudioStatus status = platform::AudioStatus::unspecified);
  void succeed(Call call) { fail(call, 0); }
  /// How often it was called, failures included.
  int count(Call call) const;
  State state() const;

 private:
  class Device;
  std::shared_ptr<Device> device_;
};

/// A peer that keeps all it hears. Read it while the jack's thread is blocked, as after `runFor` or `runUntil`.
struct JackRecorder : JackPeer {
  void hear(std::span<const platform::StereoFrame> heard) override {
    frames.insert(frames.end(), heard.begin(), heard.end());
  }

  std::vector<platform::StereoFrame> frames;
};

}  // namespace tessaro::sim

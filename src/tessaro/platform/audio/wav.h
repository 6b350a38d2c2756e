// WAV sounds in memory, and a player for them.
#pragma once

#include <cstddef>
#include <memory>

#include "tessaro/core/bytes.h"
#include "tessaro/platform/audio/types.h"

namespace tessaro::platform {

class DeviceStream;

/// Linear PCM. Samples of one byte are unsigned; those of two are signed and little-endian.
struct WavFormat {
  int sampleRate = 0;
  int channels = 1;
  int bytesPerSample = 1;
};

/// The usual 44-byte header, followed by the samples.
Bytes makeWav(const WavFormat& format, ByteView samples);

/// Plays one sound; several players may sound at once. One thread at a time controls it.
class WavPlayer {
 public:
  enum class Repeat { once, forever };

  /// For linear PCM of one or two channels and 8 or 16 bits. The sound is copied.
  [[nodiscard]] static Result<std::unique_ptr<WavPlayer>> open(ByteView wav, Repeat repeat = Repeat::once);
  /// A sound that is playing once goes on to its end; one that repeats is stopped.
  ~WavPlayer();

  /// From where it was paused, or else from the beginning.
  [[nodiscard]] Result<> play();
  void pause();
  /// Pauses and goes back to the beginning.
  void stop();
  bool isPlaying() const;
  /// From 0 to 1; at first 1.
  void setVolume(float volume);

 private:
  struct Sound;
  WavPlayer();

  std::shared_ptr<Sound> sound_;
  std::unique_ptr<DeviceStream> stream_;
};

}  // namespace tessaro::platform

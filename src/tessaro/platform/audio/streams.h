// Sound in and out, buffer by buffer.
//
// Callbacks run on the device's thread and must neither block nor allocate. Each object is controlled by one thread
// at a time, never from its own callback. Stopping or destroying one waits for a callback that is running.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "tessaro/core/bytes.h"
#include "tessaro/platform/audio/types.h"

namespace tessaro::platform {

class DeviceStream;

/// Output buffers hold two channels, left first, of 16-bit big-endian samples. They are silent on entry.
inline constexpr std::size_t kBytesPerOutputFrame = 4;

/// Records and plays in step, in buffers of whatever size the device likes.
class DuplexUnit {
 public:
  static constexpr int kSampleRate = 44100;

  /// `output` has as many frames as `input` has samples. If the status is not `ok`, the input means nothing.
  using Render =
      std::function<void(std::span<const std::int16_t> input, std::span<std::uint8_t> output, AudioStatus inputStatus)>;

  [[nodiscard]] static Result<std::unique_ptr<DuplexUnit>> open(Render render);
  ~DuplexUnit();

  /// Does nothing if it is running.
  [[nodiscard]] Result<> start();
  /// The unit is stopped even if the device reports a failure.
  Result<> stop();
  bool isRunning() const;

 private:
  DuplexUnit();

  std::unique_ptr<DeviceStream> stream_;
};

/// Records one channel in buffers of a fixed size. A stop drops the buffer that was being filled.
class InputQueue {
 public:
  using Signed16Handler = std::function<void(std::span<const std::int16_t> samples)>;
  /// Silence is 128.
  using Unsigned8Handler = std::function<void(ByteView samples)>;

  [[nodiscard]] static Result<std::unique_ptr<InputQueue>> openSigned16(int sampleRate, std::size_t framesPerBuffer,
                                                                        Signed16Handler handler);
  [[nodiscard]] static Result<std::unique_ptr<InputQueue>> openUnsigned8(int sampleRate, std::size_t framesPerBuffer,
                                                                         Unsigned8Handler handler);
  ~InputQueue();

  /// Does nothing if it is running.
  [[nodiscard]] Result<> start();
  /// The queue is stopped even if the device reports a failure.
  Result<> stop();
  bool isRunning() const;

 private:
  InputQueue();

  std::unique_ptr<DeviceStream> stream_;
};

/// Plays what its callback writes, in buffers of a fixed size.
class OutputQueue {
 public:
  using Fill = std::function<void(std::span<std::uint8_t> output)>;

  [[nodiscard]] static Result<std::unique_ptr<OutputQueue>> open(int sampleRate, std::size_t framesPerBuffer,
                                                                 Fill fill);
  ~OutputQueue();

  /// Does nothing if it is running.
  [[nodiscard]] Result<> start();
  /// At once. The queue is stopped even if the device reports a failure.
  Result<> stop();

  // Any thread may call these, the queue's own callback included.

  /// Asks for no further buffer, and stops when those that were filled have been played.
  void drain() { draining_ = true; }
  bool isRunning() const { return running_; }
  /// From 0 to 1; at first 1.
  void setVolume(float volume) { volume_ = volume; }

 private:
  OutputQueue();

  std::atomic<bool> running_{false};
  std::atomic<bool> draining_{false};
  std::atomic<float> volume_{1};
  std::unique_ptr<DeviceStream> stream_;
};

}  // namespace tessaro::platform

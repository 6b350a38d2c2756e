// The microphone, in chunks of 0.2 s that cross from the audio thread to the running task.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

#include "tessaro/core/bytes.h"
#include "tessaro/platform/audio/streams.h"
#include "tessaro/platform/time/event.h"

namespace tessaro::uvomag {

/// A blocking queue between one thread that puts and one that takes.
class BQ {
 public:
  static constexpr std::size_t kChunkSize = 9600;

  BQ();

  /// Neither blocks nor allocates. The chunk is dropped if the taker has fallen many seconds behind.
  void put(ByteView chunk);
  /// The oldest chunk, or nothing after 0.3 s without one.
  std::optional<Bytes> take();
  /// For the taker.
  void clear() { taken_ = put_.load(); }

 private:
  std::array<Bytes, 64> slots_;
  std::atomic<std::size_t> put_{0};
  std::atomic<std::size_t> taken_{0};
  platform::Event arrived_;
};

/// Used by the running task, and opened or closed only while there is none. Failures are logged, and then no
/// chunks come.
class Recorder {
 public:
  void open();
  /// Drops the chunks that were not taken; `stop` keeps them for the next listening period.
  void close();
  void start();
  void stop();
  std::optional<Bytes> take() { return chunks_.take(); }

 private:
  BQ chunks_;
  std::unique_ptr<platform::InputQueue> queue_;
};

}  // namespace tessaro::uvomag

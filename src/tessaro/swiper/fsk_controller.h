// Finds the package in a recording.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "tessaro/platform/threads/thread.h"
#include "tessaro/swiper/package.h"

namespace tessaro::swiper {

/// The first sound package, or the reader's time-out or failure if that comes first, or else what was wrong with the
/// last packet.
DecodeResult decodeRecording(std::span<const std::int16_t> samples);

/// Decodes on a worker thread. One thread controls it.
class Reader_FskController {
 public:
  /// How much of a recording's end holds the swipe: 1.3 s.
  static constexpr std::size_t kSwipeSamples = 57330;

  /// Waits for an earlier decode. The samples are wiped afterwards.
  void StartDecode(std::vector<std::int16_t> samples);
  bool isDecoding() const { return decoding_; }
  /// Only while it is not decoding.
  const DecodeResult& result() const { return result_; }

 private:
  DecodeResult result_ = tl::unexpected(Package::Status::nothingFound);
  std::atomic<bool> decoding_{false};
  platform::Thread thread_;
};

}  // namespace tessaro::swiper

// Finds the package in a recording.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

  /// The samples are wiped afterwards. An earlier decode that is still running goes unheard.
  void StartDecode(std::vector<std::int16_t> samples);
  bool isDecoding() const { return !job_->done; }
  /// Only while it is not decoding.
  const DecodeResult& result() const { return job_->result; }

 private:
  /// All that the worker touches besides its own samples, so nothing has to wait for it.
  struct Job {
    DecodeResult result = tl::unexpected(Package::Status::nothingFound);
    std::atomic<bool> done{true};
  };

  std::shared_ptr<Job> job_ = std::make_shared<Job>();
};

}  // namespace tessaro::swiper

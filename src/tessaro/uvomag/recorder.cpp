/*
 * Carries microphone chunks from the audio callback to the listening task through a ring of
 * preallocated slots. `put` advances `put_` and `take` advances `taken_`, so their difference
 * counts the waiting chunks. `start` and `stop` do nothing until `open` has succeeded.
 */
#include "tessaro/uvomag/recorder.h"

#include <algorithm>

#include "tessaro/uvomag/log.h"
#include "tessaro/uvomag/parser.h"

namespace tessaro::uvomag {
namespace {

constexpr platform::Duration kLongestWait = 300ms;

}  // namespace

BQ::BQ() {
  for (Bytes& slot : slots_) slot.reserve(kChunkSize);
}

void BQ::put(ByteView chunk) {
  // With 64 chunks waiting, about 12.8 s of sound, the new one is dropped, since the taker may be
  // copying the oldest slot.
  if (put_ - taken_ == slots_.size()) return;
  const ByteView fitting = chunk.first(std::min(chunk.size(), kChunkSize));
  slots_[put_ % slots_.size()].assign(fitting.begin(), fitting.end());
  ++put_;
  arrived_.signal();
}

std::optional<Bytes> BQ::take() {
  const platform::Instant deadline = platform::deadlineAfter(kLongestWait);
  while (taken_ == put_) {
    if (!arrived_.waitUntil(deadline)) return std::nullopt;
  }
  Bytes chunk = slots_[taken_ % slots_.size()];
  // The slot is given back only after the copy, as `put` may then refill it.
  ++taken_;
  return chunk;
}

void Recorder::open() {
  auto queue = platform::InputQueue::openUnsigned8(kRecordingRate, BQ::kChunkSize,
                                                   [this](ByteView chunk) { chunks_.put(chunk); });
  if (queue) {
    queue_ = std::move(*queue);
  } else {
    log::error("rec: create audio queue failed ({})", queue.error().code);
  }
}

void Recorder::close() {
  stop();
  queue_.reset();
  chunks_.clear();
}

void Recorder::start() {
  if (!queue_) return;
  if (const auto started = queue_->start(); !started) log::error("rec start: failed ({})", started.error().code);
}

void Recorder::stop() {
  if (!queue_) return;
  if (const auto stopped = queue_->stop(); !stopped) log::error("rec stop: failed ({})", stopped.error().code);
}

}  // namespace tessaro::uvomag

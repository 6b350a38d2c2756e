/*
 * Both lines are kept as samples on a time axis and converted between rates by picking, for each
 * position, the sample that is sounding then, without interpolation. Output is mixed straight into
 * sums at the jack's rate and leaves in order through `take`. Microphone signals stay at the rate
 * they were sent in and are converted anew for each `read`, so several recordings can share them.
 */
#include "sim/kit/audio_lines.h"

#include <algorithm>
#include <limits>

namespace tessaro::sim {
namespace {

using platform::Duration;
using platform::StereoFrame;

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
/// Longer than any recording's buffer, so that a signal is kept until all have read it.
constexpr Duration kSignalMemory = 5s;

/// `value * numerator / denominator`, rounded up.
std::int64_t scaleUp(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
  // Nanoseconds times 44100 would overflow 64 bits after about 58 hours, hence the wider type.
  return static_cast<std::int64_t>((static_cast<__int128_t>(value) * numerator + denominator - 1) / denominator);
}

std::int16_t clipped(std::int32_t value) {
  using Limits = std::numeric_limits<std::int16_t>;
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, Limits::min(), Limits::max()));
}

/// The index, in a signal that begins at `start`, of the sample that sounds at `position` on a line of another rate.
std::size_t sourceIndex(std::int64_t position, int lineRate, std::int64_t start, int signalRate) {
  // At 44100 over a 22050 signal starting at 0, positions 2 and 3 both give index 1. Callers round
  // the bounds of their loops up, which keeps the index inside the signal.
  return static_cast<std::size_t>((lineRate == signalRate ? position : position * signalRate / lineRate) - start);
}

}  // namespace

std::int64_t positionAt(Duration time, int rate) { return scaleUp(time.count(), rate, kNanosecondsPerSecond); }

Duration timeAt(std::int64_t position, int rate) {
  // Rounds down where `positionAt` rounds up, so a position turned into a time and back is
  // unchanged.
  return Duration(static_cast<std::int64_t>(static_cast<__int128_t>(position) * kNanosecondsPerSecond / rate));
}

void OutputLine::add(std::span<const StereoFrame> frames, std::int64_t position, int rate) {
  // Frames whose moment has already been taken are dropped, not played late.
  const std::int64_t first = std::max(position_, scaleUp(position, AudioJack::kRate, rate));
  const std::int64_t end = scaleUp(position + std::ssize(frames), AudioJack::kRate, rate);
  if (end - position_ > std::ssize(sums_)) sums_.resize(end - position_);
  for (std::int64_t at = first; at < end; ++at) {
    const StereoFrame frame = frames[sourceIndex(at, AudioJack::kRate, position, rate)];
    sums_[at - position_].left += frame.left;
    sums_[at - position_].right += frame.right;
  }
}

void OutputLine::take(std::span<StereoFrame> frames) {
  const auto played = std::min(std::ssize(frames), std::ssize(sums_));
  // Clipping waits until all streams are summed, so loud streams that partly cancel out keep their
  // shape.
  std::transform(sums_.begin(), sums_.begin() + played, frames.begin(), [](Sum sum) {
    return StereoFrame{clipped(sum.left), clipped(sum.right)};
  });
  std::fill(frames.begin() + played, frames.end(), StereoFrame{});
  sums_.erase(sums_.begin(), sums_.begin() + played);
  // Moves on by the full request even if the line ran dry, because silence takes time too.
  position_ += std::ssize(frames);
}

void MicrophoneLine::send(Samples samples, int rate, Duration now, Duration delay) {
  const std::int64_t start = positionAt(std::max(now, end()) + delay, rate);
  std::erase_if(signals_, [now](const Signal& old) { return timeAt(old.end(), old.rate) + kSignalMemory < now; });
  signals_.push_back({std::move(samples), rate, start});
}

Duration MicrophoneLine::end() const {
  return signals_.empty() ? Duration{} : timeAt(signals_.back().end(), signals_.back().rate);
}

void MicrophoneLine::cut(Duration now) {
  for (Signal& signal : signals_) {
    // What lies before the cut is kept for recordings that have yet to read it. A signal from 1000
    // that is cut at 1300 keeps 300 samples, and one that has not begun keeps none and is erased.
    signal.samples.resize(
        std::clamp<std::int64_t>(positionAt(now, signal.rate) - signal.start, 0, std::ssize(signal.samples)));
  }
  std::erase_if(signals_, [](const Signal& signal) { return signal.samples.empty(); });
}

void MicrophoneLine::setNoise(double deviation, unsigned seed) {
  noiseDeviation_ = deviation;
  random_.seed(seed);
  // The distribution may hold back a value from the old sequence; dropping it makes the same seed
  // give the same noise.
  noise_.reset();
}

void MicrophoneLine::read(std::span<std::int16_t> samples, std::int64_t position, int rate) {
  std::ranges::fill(samples, 0);
  for (const Signal& signal : signals_) {
    const std::int64_t first = std::max(position, scaleUp(signal.start, rate, signal.rate));
    const std::int64_t end = std::min(position + std::ssize(samples), scaleUp(signal.end(), rate, signal.rate));
    for (std::int64_t at = first; at < end; ++at) {
      // Assigned, not added, since `send` queues signals one behind the other.
      samples[at - position] = signal.samples[sourceIndex(at, rate, signal.start, signal.rate)];
    }
  }
  if (noiseDeviation_ <= 0) return;
  for (std::int16_t& sample : samples) {
    // Each read draws fresh numbers, so two recordings of the same stretch differ in their noise.
    sample = clipped(sample + static_cast<std::int32_t>(noise_(random_) * noiseDeviation_));
  }
}

}  // namespace tessaro::sim

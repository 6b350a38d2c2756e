#include "tessaro/swiper/power_generator.h"

#include <cmath>
#include <numbers>

#include "tessaro/swiper/device_hardware.h"
#include "tessaro/swiper/error_record.h"
#include "tessaro/swiper/swipe_detector.h"

namespace tessaro::swiper {
namespace {

constexpr std::size_t kFramesPerBuffer = 1764;
constexpr std::int64_t kBurstFrames = 8820;
constexpr int kOffFrequency = 1000;
constexpr std::int16_t kFullScale = 32767;
/// For the one model whose output is too strong for the reader.
constexpr float kReducedVolume = 0.35F;

std::int16_t squareSample(std::int64_t frame, int frequency) {
  const double phase = static_cast<double>(frame) * 2 * std::numbers::pi * frequency / kSampleRate;
  // Truncation makes a frame that falls on a zero crossing high, whichever way its sine is rounded.
  return static_cast<int>(std::sin(phase) * 32760) >= 0 ? kFullScale : -kFullScale;
}

void writeFrame(std::span<std::uint8_t> frame, std::int16_t sample) {
  frame[0] = frame[2] = static_cast<std::uint8_t>(sample >> 8);
  frame[1] = frame[3] = static_cast<std::uint8_t>(sample);
}

}  // namespace

void ReaderPowerGenerator::StartQueue(int toneFrequency) {
  StopQueue();
  toneFrequency_ = toneFrequency;
  framesSinceStart_ = 0;
  switchingOff_ = false;

  auto queue =
      platform::OutputQueue::open(kSampleRate, kFramesPerBuffer, [this](auto output) { AQBufferCallback(output); });
  if (!check(queue, "AudioQueueNew failed")) return;
  queue_ = std::move(*queue);
  queue_->setVolume(Reader_UIDeviceHardware::isiPhone4CDMA() ? kReducedVolume : 1);
  check(queue_->start(), "AudioQueueStart failed");
}

void ReaderPowerGenerator::StopQueue() {
  if (queue_) check(queue_->stop(), "AudioQueueStop failed");
  queue_.reset();
}

void ReaderPowerGenerator::AQBufferCallback(std::span<std::uint8_t> output) {
  const bool switchingOff = switchingOff_;
  for (std::size_t at = 0; at < output.size(); at += platform::kBytesPerOutputFrame) {
    const std::int64_t frame = framesSinceStart_++;
    if (!switchingOff && frame >= kBurstFrames) continue;
    writeFrame(output.subspan(at), squareSample(frame, switchingOff ? kOffFrequency : toneFrequency_));
  }
  if (switchingOff) queue_->drain();
}

}  // namespace tessaro::swiper

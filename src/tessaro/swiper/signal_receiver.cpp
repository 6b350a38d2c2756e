/*
 * Passes each microphone buffer through the band-pass filter to give the swipe detector its
 * energy, and puts the unfiltered samples into the ring. A start first stops the old queue,
 * because the queue's callback writes the filter, detector and ring that the start then resets.
 */
#include "tessaro/swiper/signal_receiver.h"

#include "tessaro/platform/audio/session.h"
#include "tessaro/swiper/error_record.h"

namespace tessaro::swiper {

bool ReaderSignalReceiver::StartRecord() {
  StopRecord();
  filter_ = {};
  detector_.Reset();
  wavBuffer_.CreateBuffer();
  if (startQueue()) return true;
  wavBuffer_.Clear();
  return false;
}

bool ReaderSignalReceiver::startQueue() {
  if (!check(platform::AudioSession::setPreferredSampleRate(kSampleRate), "couldn't set hardware sample rate")) {
    return false;
  }
  auto queue = platform::InputQueue::openSigned16(kSampleRate, kSamplesPerBuffer,
                                                  [this](auto samples) { MyInputBufferHandler(samples); });
  if (!check(queue, "AudioQueueNewInput failed") || !check((*queue)->start(), "AudioQueueStart failed")) return false;
  // Kept only once it has started, so after a failure `queue_` stays empty.
  queue_ = std::move(*queue);
  return true;
}

void ReaderSignalReceiver::StopRecord() {
  if (queue_) check(queue_->stop(), "AudioQueueStop failed");
  queue_.reset();
}

void ReaderSignalReceiver::MyInputBufferHandler(std::span<const std::int16_t> samples) {
  // The mean energy divides by the number of samples.
  if (samples.empty()) return;
  detector_.InputDbLevel(filter_.meanEnergy(samples));
  wavBuffer_.InputCircularBuf(samples);
}

}  // namespace tessaro::swiper

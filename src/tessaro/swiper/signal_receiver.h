// Records the microphone, and hands each buffer to the swipe detector and the sample ring.
#pragma once

#include <memory>

#include "tessaro/platform/audio/streams.h"
#include "tessaro/swiper/swipe_detector.h"
#include "tessaro/swiper/wav_buffer.h"

namespace tessaro::swiper {

/// One thread controls it.
class ReaderSignalReceiver {
 public:
  /// Wipes the last recording. On a failure it writes the error record and holds nothing.
  [[nodiscard]] bool StartRecord();
  void StopRecord();

  Reader_DecodeMagController& detector() { return detector_; }
  /// Only while it is not recording.
  const Reader_WavBuffer& wavBuffer() const { return wavBuffer_; }

 private:
  bool startQueue();
  void MyInputBufferHandler(std::span<const std::int16_t> samples);

  BandPassFilter filter_;
  Reader_DecodeMagController detector_;
  Reader_WavBuffer wavBuffer_;
  std::unique_ptr<platform::InputQueue> queue_;
};

}  // namespace tessaro::swiper

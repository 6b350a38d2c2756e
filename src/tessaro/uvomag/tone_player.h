// The endless tone that powers a reader.
#pragma once

#include <memory>

#include "tessaro/platform/audio/wav.h"
#include "tessaro/platform/threads/sync.h"
#include "tessaro/uvomag/sounds.h"

namespace tessaro::uvomag {

/// Any thread may use it.
class TonePlayer {
 public:
  /// A different type silences the old tone, and makes the new one ready for `resume`.
  void setAs(ToneType type);
  ToneType type() const;
  void pause();
  void resume();

 private:
  mutable platform::Mutex mutex_;
  ToneType type_ = ToneType::none;
  std::unique_ptr<platform::WavPlayer> player_;
};

}  // namespace tessaro::uvomag

// A stream of the audio device that can be started and stopped again and again. Private to this folder.
#pragma once

#include <memory>
#include <optional>

#include "tessaro/platform/audio/audio_device.h"

namespace tessaro::platform {

class DeviceStream {
 public:
  [[nodiscard]] static Result<std::unique_ptr<DeviceStream>> open(const StreamFormat& format, StreamCallback callback);

  DeviceStream(std::shared_ptr<AudioDevice> device, const StreamFormat& format, StreamCallback callback);
  DeviceStream(const DeviceStream&) = delete;
  DeviceStream& operator=(const DeviceStream&) = delete;
  ~DeviceStream() { stop(); }

  [[nodiscard]] Result<> start();
  Result<> stop();
  /// Also after the callback has ended the stream, until `stop`.
  bool isStarted() const { return id_.has_value(); }
  /// Leaves a started stream to run until its callback ends it.
  void abandon() { id_.reset(); }

 private:
  std::shared_ptr<AudioDevice> device_;
  StreamFormat format_;
  std::shared_ptr<StreamCallback> callback_;
  std::optional<StreamId> id_;
};

/// `volume` is taken as lying between 0 and 1.
StereoFrame atVolume(StereoFrame frame, float volume);

}  // namespace tessaro::platform

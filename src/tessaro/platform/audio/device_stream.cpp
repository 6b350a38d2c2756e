/*
 * Ties one stream to the audio device installed at the time it is opened. `open` has the device
 * prepare the format, `start` gives the device a forwarding callback and keeps the id it returns,
 * and `stop` hands that id back. Whether an id is held is what decides if the stream counts as
 * started.
 */
#include "tessaro/platform/audio/device_stream.h"

#include <algorithm>
#include <utility>

namespace tessaro::platform {

Result<std::unique_ptr<DeviceStream>> DeviceStream::open(const StreamFormat& format, StreamCallback callback) {
  if (format.sampleRate <= 0) return audioFailure(AudioStatus::unsupportedFormat);
  auto device = audioDevice();
  if (const auto prepared = device->prepareStream(format); !prepared) return fail(prepared.error());
  return std::make_unique<DeviceStream>(std::move(device), format, std::move(callback));
}

DeviceStream::DeviceStream(std::shared_ptr<AudioDevice> device, const StreamFormat& format, StreamCallback callback)
    : device_(std::move(device)), format_(format), callback_(std::make_shared<StreamCallback>(std::move(callback))) {}

Result<> DeviceStream::start() {
  if (id_) return {};
  // The callback is shared, not copied, so that what it holds lasts from one start to the next.
  const auto started =
      device_->startStream(format_, [callback = callback_](const StreamBuffers& turn) { return (*callback)(turn); });
  if (!started) return fail(started.error());
  id_ = *started;
  return {};
}

Result<> DeviceStream::stop() {
  // The id is dropped before the device is asked, so the stream counts as stopped even if the
  // device reports a failure, and a second stop does nothing.
  const auto id = std::exchange(id_, std::nullopt);
  return id ? device_->stopStream(*id) : Result<>{};
}

StereoFrame atVolume(StereoFrame frame, float volume) {
  const float gain = std::clamp(volume, 0.0F, 1.0F);
  // The cast cuts toward zero: at volume 0.5 a sample of -3 becomes -1. A gain of at most 1 keeps
  // the product within 16 bits.
  return {static_cast<std::int16_t>(frame.left * gain), static_cast<std::int16_t>(frame.right * gain)};
}

}  // namespace tessaro::platform

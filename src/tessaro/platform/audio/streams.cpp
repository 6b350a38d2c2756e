/*
 * Builds three kinds of stream on `DeviceStream`: duplex, input only and output only. Each `open`
 * wraps the caller's callback in one that converts between the device's native 16-bit samples and
 * the form the caller works with, then gives it to the device. Starting and stopping pass through
 * to the stream. The output queue adds flags and a volume that its controller and its callback
 * share through atomics, so it can run dry by itself or be made quieter while it plays.
 */
#include "tessaro/platform/audio/streams.h"

#include <algorithm>
#include <bit>

#include "tessaro/platform/audio/device_stream.h"

namespace tessaro::platform {
namespace {

// `bytesOf` shows frames as plain bytes, so a frame must be two 16-bit samples with no gap between
// or after them.
static_assert(sizeof(StereoFrame) == kBytesPerOutputFrame);

// A callback writes straight into the device's buffer, which is then put into the machine's byte order in place.
std::span<std::uint8_t> bytesOf(std::span<StereoFrame> frames) {
  return {reinterpret_cast<std::uint8_t*>(frames.data()), frames.size_bytes()};
}

std::int16_t fromBigEndian(std::int16_t sample) {
  if constexpr (std::endian::native == std::endian::big) return sample;
  // On a little-endian machine the bytes 12 34 (hex) are read as 0x3412, and turning by 8 bits
  // gives 0x1234. The detour through an unsigned type is needed because `std::rotl` takes no
  // signed one.
  return static_cast<std::int16_t>(std::rotl(static_cast<std::uint16_t>(sample), 8));
}

void fromBigEndian(std::span<StereoFrame> frames) {
  for (StereoFrame& frame : frames) frame = {fromBigEndian(frame.left), fromBigEndian(frame.right)};
}

// Keeps the high byte and moves zero to the middle: -32768 becomes 0, 0 becomes 128 and 32767
// becomes 255.
std::uint8_t toUnsigned8(std::int16_t sample) { return static_cast<std::uint8_t>((sample >> 8) + 128); }

}  // namespace

// Defined here, where `DeviceStream` is complete, because the header only declares it and the
// `unique_ptr` member must be able to delete it.
DuplexUnit::DuplexUnit() = default;
DuplexUnit::~DuplexUnit() = default;

Result<std::unique_ptr<DuplexUnit>> DuplexUnit::open(Render render) {
  auto stream = DeviceStream::open({StreamDirection::duplex, kSampleRate},
                                   [render = std::move(render)](const StreamBuffers& turn) {
                                     // Runs even when the input failed, because the output still
                                     // has to be filled; the status tells the callback whether to
                                     // look at the input.
                                     render(turn.input, bytesOf(turn.output), turn.inputStatus);
                                     fromBigEndian(turn.output);
                                     return true;
                                   });
  if (!stream) return fail(stream.error());
  std::unique_ptr<DuplexUnit> unit(new DuplexUnit);
  unit->stream_ = std::move(*stream);
  return unit;
}

Result<> DuplexUnit::start() { return stream_->start(); }
Result<> DuplexUnit::stop() { return stream_->stop(); }
bool DuplexUnit::isRunning() const { return stream_->isStarted(); }

InputQueue::InputQueue() = default;
InputQueue::~InputQueue() = default;

Result<std::unique_ptr<InputQueue>> InputQueue::openSigned16(int sampleRate, std::size_t framesPerBuffer,
                                                             Signed16Handler handler) {
  if (framesPerBuffer == 0) return audioFailure(AudioStatus::unsupportedFormat);
  auto stream = DeviceStream::open({StreamDirection::input, sampleRate, framesPerBuffer},
                                   [handler = std::move(handler)](const StreamBuffers& turn) {
                                     // A turn whose input failed is skipped without notice to the
                                     // handler, and the stream goes on.
                                     if (turn.inputStatus == AudioStatus::ok) handler(turn.input);
                                     return true;
                                   });
  if (!stream) return fail(stream.error());
  std::unique_ptr<InputQueue> queue(new InputQueue);
  queue->stream_ = std::move(*stream);
  return queue;
}

Result<std::unique_ptr<InputQueue>> InputQueue::openUnsigned8(int sampleRate, std::size_t framesPerBuffer,
                                                              Unsigned8Handler handler) {
  // The buffer is allocated once, here, because the callback may not allocate. It belongs to the
  // lambda and is written on each turn, hence `mutable`.
  auto narrow = [handler = std::move(handler),
                 buffer = Bytes(framesPerBuffer)](std::span<const std::int16_t> samples) mutable {
    // Samples beyond the buffer's size would be dropped rather than written past its end.
    const std::size_t count = std::min(samples.size(), buffer.size());
    std::ranges::transform(samples.first(count), buffer.begin(), toUnsigned8);
    handler(ByteView(buffer).first(count));
  };
  return openSigned16(sampleRate, framesPerBuffer, std::move(narrow));
}

Result<> InputQueue::start() { return stream_->start(); }
Result<> InputQueue::stop() { return stream_->stop(); }
bool InputQueue::isRunning() const { return stream_->isStarted(); }

OutputQueue::OutputQueue() = default;
OutputQueue::~OutputQueue() = default;

Result<std::unique_ptr<OutputQueue>> OutputQueue::open(int sampleRate, std::size_t framesPerBuffer, Fill fill) {
  std::unique_ptr<OutputQueue> queue(new OutputQueue);
  // The raw pointer stays valid because the queue owns the stream. `stream_` is the last member
  // and so is destroyed first, which stops the callback while the atomics it uses still exist.
  auto callback = [self = queue.get(), fill = std::move(fill)](const StreamBuffers& turn) {
    // Checked before `fill`, so buffers already handed over are still played and no new one is
    // requested. Returning false ends the stream.
    if (self->draining_) {
      self->running_ = false;
      return false;
    }
    fill(bytesOf(turn.output));
    fromBigEndian(turn.output);
    // Scaling has to follow the change of byte order, since it calculates with the samples as
    // numbers. At full volume the pass is skipped.
    if (const float volume = self->volume_; volume < 1) {
      for (StereoFrame& frame : turn.output) frame = atVolume(frame, volume);
    }
    return true;
  };
  auto stream = DeviceStream::open({StreamDirection::output, sampleRate, framesPerBuffer}, std::move(callback));
  if (!stream) return fail(stream.error());
  queue->stream_ = std::move(*stream);
  return queue;
}

Result<> OutputQueue::start() {
  if (running_ && !draining_) return {};
  // A stream that ended by draining still holds its id, and without this stop
  // `DeviceStream::start` would return without starting anything. It also waits for a last
  // callback, which could otherwise clear `running_` after it is set below.
  stream_->stop();
  // Both flags are set before the start, because the first callback may run before `start` returns
  // and would end the stream if it still saw `draining_`.
  draining_ = false;
  running_ = true;
  auto started = stream_->start();
  if (!started) running_ = false;
  return started;
}

Result<> OutputQueue::stop() {
  auto stopped = stream_->stop();
  running_ = false;
  return stopped;
}

}  // namespace tessaro::platform

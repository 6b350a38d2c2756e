// Uses a pair of streams the way a library would: by events alone, on the main loop.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "tessaro/platform/io/stream.h"

namespace tessaro::platform {

// The generator has its default seed, so a given size yields the same bytes on every call and both
// ends can be compared.
inline Bytes pattern(std::size_t size) {
  std::minstd_rand random;
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random() >> 8);
  return bytes;
}

// The event handler captures this, so an instance must not be moved or copied once it is made.
class StreamUser {
 public:
  explicit StreamUser(StreamPair pair) : streams(std::move(pair)) {
    // The handler is in place before the streams open, so the open events are not missed.
    streams.schedule(RunLoop::main(), [this](Stream& stream, StreamEvent event) { handle(stream, event); });
    streams.open();
  }

  void send(ByteView bytes) {
    append(outgoing_, bytes);
    writeOnce();
  }

  StreamPair streams;
  Bytes received;
  /// The open, end and error events.
  std::vector<std::string> milestones;

 private:
  void handle(Stream& stream, StreamEvent event) {
    const std::string side = &stream == streams.input.get() ? "in " : "out ";
    switch (event) {
      case StreamEvent::hasBytesAvailable:
        // Takes at most 1000 bytes per event and relies on the stream to announce the remainder
        // again.
        return append(received, streams.input->read(1000).value());
      case StreamEvent::hasSpaceAvailable:
        return writeOnce();
      case StreamEvent::openCompleted:
        return milestones.push_back(side + "open");
      case StreamEvent::errorOccurred:
        return milestones.push_back(side + "error");
      case StreamEvent::endEncountered:
        return milestones.push_back(side + "end");
    }
  }

  // Offers what is left and advances by what was accepted. A refused or failed write counts as
  // zero, so the same bytes are offered at the next space event.
  void writeOnce() { written_ += streams.output->write(ByteView(outgoing_).subspan(written_)).value_or(0); }

  Bytes outgoing_;
  std::size_t written_ = 0;
};

}  // namespace tessaro::platform

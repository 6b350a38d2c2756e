// The streams of one accessory session, with the bytes that wait to be written to them.
#pragma once

#include <cstddef>

#include "tessaro/platform/io/stream.h"

namespace tessaro::melvo {

/// Belongs to the loop that creates it. Destroying it closes the streams and drops what is still unwritten.
class StreamLink {
 public:
  /// Opens the streams. `bytesAvailable` may destroy the link.
  StreamLink(platform::StreamPair streams, platform::Task bytesAvailable);
  StreamLink(const StreamLink&) = delete;
  StreamLink& operator=(const StreamLink&) = delete;
  ~StreamLink() { streams_.close(); }

  /// What the stream does not take now goes out when it has space.
  void write(ByteView bytes);
  void flush();
  /// Appends everything that has arrived.
  void readInto(Bytes& buffer);

 private:
  platform::StreamPair streams_;
  Bytes outgoing_;
  /// How much of `outgoing_` the stream has taken.
  std::size_t written_ = 0;
};

}  // namespace tessaro::melvo

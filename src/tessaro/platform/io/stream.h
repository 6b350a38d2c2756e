// Non-blocking byte streams whose events arrive on a run loop.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "tessaro/core/bytes.h"
#include "tessaro/core/error.h"
#include "tessaro/platform/io/channel.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::platform {

enum class StreamStatus { notOpen = 0, opening = 1, open = 2, atEnd = 5, closed = 6, error = 7 };

enum class StreamEvent {
  openCompleted = 1,
  /// Input only. Comes when bytes arrive and after each read that leaves some; it is not repeated if nobody reads.
  hasBytesAvailable = 2,
  /// Output only. Comes once after opening and once after each write, as soon as there is room.
  hasSpaceAvailable = 4,
  /// Both streams of a pair get it, and both have left the open status by then. No event follows.
  errorOccurred = 8,
  /// Both streams of a pair get it, the input first, once the peer has closed and its last byte has been read.
  endEncountered = 16,
};

class StreamLink;

/// One direction of a link. Any thread may call any operation, and may close a stream that another is using.
/// Destroying a stream closes it, and the link closes with the second stream of its pair.
class Stream {
 public:
  using Handler = std::function<void(Stream& stream, StreamEvent event)>;

  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream();

  /// Sends events to `handler` on `loop`, in place of any earlier handler; before or after opening. The handler is
  /// called with no lock held and may close or release the stream. It should hold its object weakly.
  void schedule(RunLoop loop, Handler handler);
  /// No event begins after this, or after `close`. One that has begun on another thread is not waited for.
  void unschedule();

  /// The stream is open on return, except that one from `streamsToHost` is opening. It cannot be opened twice.
  void open();
  /// Also ends the waits of other threads.
  void close();

  StreamStatus status() const;
  bool isOpen() const { return status() == StreamStatus::open; }
  std::optional<Error> error() const;

 protected:
  enum class Direction { input, output };
  Stream(std::shared_ptr<StreamLink> link, Direction direction) : link_(std::move(link)), direction_(direction) {}
  StreamLink& link() const { return *link_; }

 private:
  friend class StreamLink;

  std::shared_ptr<StreamLink> link_;
  Direction direction_;
};

class InputStream final : public Stream {
 public:
  explicit InputStream(std::shared_ptr<StreamLink> link) : Stream(std::move(link), Direction::input) {}

  bool hasBytesAvailable() const;
  /// At most `limit` bytes; empty when nothing waits or at the end. Fails when unopened, closed or broken.
  [[nodiscard]] Result<Bytes> read(std::size_t limit);
  /// False if the time ran out, or no byte can come any more.
  bool waitForBytes(Duration timeout) const;
};

class OutputStream final : public Stream {
 public:
  explicit OutputStream(std::shared_ptr<StreamLink> link) : Stream(std::move(link), Direction::output) {}

  bool hasSpaceAvailable() const;
  /// How many bytes were taken, which may be none. Fails when unopened, closed, ended or broken.
  [[nodiscard]] Result<std::size_t> write(ByteView bytes);
  /// False if the time ran out, or nothing can be written any more.
  bool waitForSpace(Duration timeout) const;
};

struct StreamPair {
  std::shared_ptr<InputStream> input;
  std::shared_ptr<OutputStream> output;

  /// Each does the same to both streams. An empty pair ignores them.
  void schedule(const RunLoop& loop, const Stream::Handler& handler) const;
  void open() const;
  void close() const;
};

/// Unopened streams over the channel.
StreamPair makeStreams(std::shared_ptr<Channel> channel);

}  // namespace tessaro::platform

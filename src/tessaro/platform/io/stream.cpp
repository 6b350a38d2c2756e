/*
 * Turns the state of a `Channel` into events for two streams that share one `StreamLink`. A change
 * in the channel, a read, a write or a new handler only posts a check to the loop of the side
 * concerned; the check later asks the channel for its present state and derives at most one event
 * from it. Flags on each side record what its handler has been told. The channel starts when the
 * first stream opens and is closed when both streams are closed.
 */
#include "tessaro/platform/io/stream.h"

#include <cerrno>
#include <mutex>

#include "tessaro/core/weak_callback.h"
#include "tessaro/platform/threads/sync.h"

namespace tessaro::platform {

/// What the two streams of a pair share. Of the channel's operations only `state` is called with the lock held, as the
/// others may call back into this link or its peer's.
class StreamLink : public std::enable_shared_from_this<StreamLink> {
 public:
  using Direction = Stream::Direction;

  explicit StreamLink(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

  // The link refers to its streams weakly while they own it; strong references both ways would
  // keep all three alive and the channel open.
  StreamPair makePair() {
    StreamPair pair{std::make_shared<InputStream>(shared_from_this()),
                    std::make_shared<OutputStream>(shared_from_this())};
    input_.stream = pair.input;
    output_.stream = pair.output;
    return pair;
  }

  void schedule(Direction direction, std::optional<RunLoop> loop, Stream::Handler handler) {
    // After the swap below this holds the old handler. It is declared before the lock and so
    // destroyed after it, because releasing a handler may destroy a stream, whose `close` takes
    // the same mutex.
    auto shared = handler ? std::make_shared<Stream::Handler>(std::move(handler)) : nullptr;
    const std::lock_guard lock(mutex_);
    Side& side = sideOf(direction);
    side.loop = std::move(loop);
    side.handler.swap(shared);
    // Lets a new handler hear of bytes or space that an earlier one was already told about.
    // `openAnnounced` and `finished` are kept, so it gets no second `openCompleted` and nothing
    // after a final event.
    side.mayAnnounce = true;
    side.checkPosted = false;
    ++side.schedulings;
    postChecks();
  }

  void open(Direction direction) {
    // Outside the lock, since a channel may report a change from within `start`, and
    // `channelChanged` locks. The callback is weak because the link owns the channel.
    std::call_once(started_, [this] { channel_->start(weakCallback(weak_from_this(), &StreamLink::channelChanged)); });
    const std::lock_guard lock(mutex_);
    sideOf(direction).opened = true;
    postChecks();
  }

  void close(Direction direction) {
    std::shared_ptr<Stream::Handler> destroyedOutsideTheLock;
    {
      const std::lock_guard lock(mutex_);
      Side& side = sideOf(direction);
      if (std::exchange(side.closed, true)) return;
      destroyedOutsideTheLock = std::move(side.handler);
      changed_.notifyAll();
      // The peer may need this: an output stream holds back its final event while the input is
      // listening, and closing the input releases it.
      postChecks();
      // `closed` is set once per side under the lock, so just one caller gets past this line and
      // the channel is closed once.
      if (!input_.closed || !output_.closed) return;
    }
    channel_->close();
  }

  // The order decides: a closed stream stays `closed` even if the channel has failed, and an
  // unopened one is `notOpen` whatever its peer has caused.
  StreamStatus status(Direction direction) {
    const std::lock_guard lock(mutex_);
    const Side& side = sideOf(direction);
    if (side.closed) return StreamStatus::closed;
    if (!side.opened) return StreamStatus::notOpen;
    const auto state = channelState();
    if (state.error) return StreamStatus::error;
    if (state.connecting) return StreamStatus::opening;
    // A handler never finds a stream at its end before the event that says so.
    const bool endIsKnown = endAnnounced_ || !side.isListening();
    return state.ended && endIsKnown ? StreamStatus::atEnd : StreamStatus::open;
  }

  std::optional<Error> error() {
    const std::lock_guard lock(mutex_);
    return channelState().error;
  }

  bool waitUntilReady(Direction direction, Duration timeout) {
    std::unique_lock lock(mutex_);
    const Side& side = sideOf(direction);
    bool ready = false;
    // Closing the side, the end and an error finish the wait as well, with `ready` telling whether
    // there is something to do. A timeout of 0 evaluates this once and does not wait.
    const auto isDecided = [&] {
      if (!side.isUsable()) return true;
      const auto state = channelState();
      ready = direction == Direction::input ? state.readable : state.writable;
      return ready || state.ended || state.error;
    };
    if (!isDecided() && timeout > 0s) changed_.waitFor(lock, timeout, isDecided);
    return ready;
  }

  Result<Bytes> read(std::size_t limit) {
    if (!isUsable(input_)) return fail(ioError(EBADF));
    Bytes bytes = channel_->read(limit);
    const std::lock_guard lock(mutex_);
    if (!bytes.empty()) {
      // Makes the rest count as new. With 10 bytes waiting, a read of 4 posts a check that finds 6
      // and announces them; after a read of those 6 the check finds nothing, and the flag stays
      // set for the next arrival.
      bytesSeen_ = false;
      input_.mayAnnounce = true;
      postCheck(Direction::input);
    } else if (const auto error = channelState().error) {
      return fail(*error);
    }
    return bytes;
  }

  Result<std::size_t> write(ByteView bytes) {
    if (!isUsable(output_)) return fail(ioError(EBADF));
    // Answered here so that a count of 0 from the channel can only mean no room or a broken link.
    if (bytes.empty()) return 0;
    const std::size_t count = channel_->write(bytes);
    const std::lock_guard lock(mutex_);
    output_.mayAnnounce = true;
    postCheck(Direction::output);
    if (count > 0) return count;
    const auto state = channelState();
    if (!state.error && !state.ended) return 0;
    // The writer learns of the failure from the result, the handlers of both streams through their
    // final events.
    postChecks();
    return fail(state.error.value_or(ioError(EPIPE)));
  }

 private:
  struct Side {
    std::weak_ptr<Stream> stream;
    std::optional<RunLoop> loop;
    // Shared so that `check` can hold on to it during a call in which the handler replaces itself
    // or closes the stream.
    std::shared_ptr<Stream::Handler> handler;
    /// Tells a check that was posted for an earlier loop from a current one.
    unsigned schedulings = 0;
    bool opened = false;
    bool closed = false;
    bool openAnnounced = false;
    /// Whether bytes, or space, would be news to the handler.
    bool mayAnnounce = true;
    // Set with the final event and never cleared, which is how no event can follow it.
    bool finished = false;
    bool checkPosted = false;

    bool isUsable() const { return opened && !closed; }
    // `schedule` sets loop and handler together, so a side that is listening has a loop to post
    // to.
    bool isListening() const { return isUsable() && handler && !finished; }
  };

  Side& sideOf(Direction direction) { return direction == Direction::input ? input_ : output_; }

  bool isUsable(const Side& side) {
    const std::lock_guard lock(mutex_);
    return side.isUsable();
  }

  /// Needs the lock. A channel may take bytes in while it is asked, and then never reports their arrival, so whoever
  /// sees them first tells the input side.
  Channel::State channelState() {
    auto state = channel_->state();
    // The flag lets only the first sighting since the last read wake the waiters and post a check;
    // `isDecided` calls this repeatedly and would otherwise wake other threads each time.
    if (state.readable && !std::exchange(bytesSeen_, true)) {
      changed_.notifyAll();
      postCheck(Direction::input);
    }
    return state;
  }

  void channelChanged() {
    const std::lock_guard lock(mutex_);
    // Only the input is marked. Space is news only after opening, scheduling or a write, so a
    // channel that reports often does not repeat `hasSpaceAvailable`.
    input_.mayAnnounce = true;
    changed_.notifyAll();
    postChecks();
  }

  void postChecks() {
    postCheck(Direction::input);
    postCheck(Direction::output);
  }

  void postCheck(Direction direction) {
    Side& side = sideOf(direction);
    // At most one check per side is pending, however many changes come; it reads the state when it
    // runs and so covers them all.
    if (!side.isListening() || std::exchange(side.checkPosted, true)) return;
    side.loop->post(weakCallback(weak_from_this(), [direction, schedulings = side.schedulings](StreamLink& link) {
      link.check(direction, schedulings);
    }));
  }

  /// On the side's loop: delivers at most one event, so that the loop's other work gets its turn.
  void check(Direction direction, unsigned schedulings) {
    std::unique_lock lock(mutex_);
    Side& side = sideOf(direction);
    // A check from before the last `schedule` leaves `checkPosted` alone, as the flag now belongs
    // to the newer check. If scheduling raised the count from 1 to 2, a check carrying 1 stops
    // here.
    if (side.schedulings != schedulings) return;
    side.checkPosted = false;
    if (!side.isListening()) return;
    const auto event = takeEvent(direction);
    if (!event) return;
    // This side may have more to tell, and the peer may have waited for this event. Posting before
    // the handler runs is enough, as the next check looks afresh.
    postChecks();
    const auto handler = side.handler;
    // Keeps the stream alive during the call, and gives nothing if it is already being destroyed.
    const auto stream = side.stream.lock();
    lock.unlock();
    if (stream) (*handler)(*stream, *event);
  }

  std::optional<StreamEvent> takeEvent(Direction direction) {
    Side& side = sideOf(direction);
    const bool isInput = direction == Direction::input;
    const auto state = channelState();
    if (state.connecting) return std::nullopt;
    // A failed connection skips this and gives only `errorOccurred`. One that opened and has
    // already ended gives `openCompleted` now and the end in a later check.
    if (!state.error && !std::exchange(side.openAnnounced, true)) return StreamEvent::openCompleted;
    if (state.error || state.ended) {
      // Puts the input's final event first. Once the input is finished, closed or without a
      // handler, the output gets its own.
      if (!isInput && input_.isListening()) return std::nullopt;
      side.finished = true;
      endAnnounced_ = true;
      return state.error ? StreamEvent::errorOccurred : StreamEvent::endEncountered;
    }
    const bool ready = isInput ? state.readable : state.writable;
    // `mayAnnounce` is used up only when the side is ready, so a check that finds nothing leaves
    // the next arrival to be announced.
    if (!ready || !std::exchange(side.mayAnnounce, false)) return std::nullopt;
    return isInput ? StreamEvent::hasBytesAvailable : StreamEvent::hasSpaceAvailable;
  }

  const std::shared_ptr<Channel> channel_;
  std::once_flag started_;
  std::mutex mutex_;
  Condition changed_;
  Side input_;
  Side output_;
  /// Whether the channel has shown bytes since the last read.
  bool bytesSeen_ = false;
  bool endAnnounced_ = false;
};

// `link_` is still valid here, and the link's weak reference has already expired, so no check can
// call a handler with this stream.
Stream::~Stream() { close(); }

void Stream::schedule(RunLoop loop, Handler handler) {
  link_->schedule(direction_, std::move(loop), std::move(handler));
}

void Stream::unschedule() { link_->schedule(direction_, std::nullopt, nullptr); }

void Stream::open() { link_->open(direction_); }

void Stream::close() {
  // Releasing the handler may destroy this stream.
  const auto link = link_;
  link->close(direction_);
}

StreamStatus Stream::status() const { return link_->status(direction_); }

std::optional<Error> Stream::error() const { return link_->error(); }

bool InputStream::hasBytesAvailable() const { return waitForBytes(0s); }

Result<Bytes> InputStream::read(std::size_t limit) { return link().read(limit); }

bool InputStream::waitForBytes(Duration timeout) const { return link().waitUntilReady(Direction::input, timeout); }

bool OutputStream::hasSpaceAvailable() const { return waitForSpace(0s); }

Result<std::size_t> OutputStream::write(ByteView bytes) { return link().write(bytes); }

bool OutputStream::waitForSpace(Duration timeout) const { return link().waitUntilReady(Direction::output, timeout); }

// Each stream gets its own copy of the handler, which can tell them apart by its `Stream`
// argument.
void StreamPair::schedule(const RunLoop& loop, const Stream::Handler& handler) const {
  if (input) input->schedule(loop, handler);
  if (output) output->schedule(loop, handler);
}

void StreamPair::open() const {
  if (input) input->open();
  if (output) output->open();
}

void StreamPair::close() const {
  if (input) input->close();
  if (output) output->close();
}

// Both streams take their share of the link before this temporary pointer goes, and from then on
// they alone own it.
StreamPair makeStreams(std::shared_ptr<Channel> channel) {
  return std::make_shared<StreamLink>(std::move(channel))->makePair();
}

}  // namespace tessaro::platform

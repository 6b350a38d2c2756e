/*
 * Joins two ends through one shared link, with a queue of writes for each side. Writing appends to
 * the other side's queue, and reading takes from one's own. One mutex guards both sides, and it is
 * released before a callback runs, so the callback may use either end.
 */
#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <mutex>

#include "tessaro/platform/io/channel.h"

namespace tessaro::platform {

struct MemoryChannel::Link {
  struct End {
    std::deque<Bytes> writes;     ///< What the other end has written, oldest first.
    std::size_t readOfFirst = 0;  ///< How much of the oldest write has been read.
    std::size_t unread = 0;
    std::size_t capacity = std::numeric_limits<std::size_t>::max();
    bool closed = false;
    Task changed;

    // The capacity may be lowered below what already waits: 100 unread bytes with a capacity of 60
    // give 0, not a wrapped difference.
    std::size_t room() const { return capacity > unread ? capacity - unread : 0; }
  };

  bool isUp() const { return !ends[0].closed && !ends[1].closed && !error; }

  /// Releases the lock and tells one end.
  void tell(std::unique_lock<std::mutex> lock, std::size_t side) {
    // Copied under the lock, because `start` or `close` may replace the callback once the lock is
    // released.
    const Task changed = ends[side].changed;
    lock.unlock();
    if (changed) changed();
  }

  std::mutex mutex;
  std::array<End, 2> ends;
  std::optional<Error> error;
};

std::pair<std::shared_ptr<MemoryChannel>, std::shared_ptr<MemoryChannel>> MemoryChannel::makePair() {
  const auto link = std::make_shared<Link>();
  return {std::shared_ptr<MemoryChannel>(new MemoryChannel(link, 0)),
          std::shared_ptr<MemoryChannel>(new MemoryChannel(link, 1))};
}

void MemoryChannel::setCapacity(std::size_t capacity) {
  std::unique_lock lock(link_->mutex);
  link_->ends[side_].capacity = capacity;
  link_->tell(std::move(lock), 1 - side_);
}

void MemoryChannel::fail(Error error) {
  std::unique_lock lock(link_->mutex);
  link_->error = std::move(error);
  link_->tell(std::move(lock), 1 - side_);
  // The first `tell` gave up the lock, so the second needs a new one.
  link_->tell(std::unique_lock(link_->mutex), side_);
}

void MemoryChannel::start(Task changed) {
  const std::lock_guard lock(link_->mutex);
  link_->ends[side_].changed = std::move(changed);
}

Channel::State MemoryChannel::state() {
  const std::lock_guard lock(link_->mutex);
  const bool readable = link_->ends[side_].unread > 0;
  return {.readable = readable,
          .writable = link_->isUp() && link_->ends[1 - side_].room() > 0,
          .ended = !readable && !link_->isUp() && !link_->error,
          .error = readable ? std::nullopt : link_->error};
}

Bytes MemoryChannel::read(std::size_t limit) {
  std::unique_lock lock(link_->mutex);
  auto& end = link_->ends[side_];
  if (end.writes.empty()) return {};
  const ByteView rest = ByteView(end.writes.front()).subspan(end.readOfFirst);
  // After writes of 10 and 5 bytes, three calls of `read(8)` give 8, 2 and 5 bytes.
  Bytes bytes = toBytes(rest.first(std::min(limit, rest.size())));
  const bool wasFull = end.room() == 0;
  end.unread -= bytes.size();
  end.readOfFirst += bytes.size();
  if (bytes.size() == rest.size()) {
    end.writes.pop_front();
    end.readOfFirst = 0;
  }
  // The other end could already write unless this one was full, so only then is there news for it.
  if (wasFull) link_->tell(std::move(lock), 1 - side_);
  return bytes;
}

std::size_t MemoryChannel::write(ByteView bytes) {
  std::unique_lock lock(link_->mutex);
  auto& peer = link_->ends[1 - side_];
  const std::size_t count = link_->isUp() ? std::min(bytes.size(), peer.room()) : 0;
  // Empty writes are not queued, so an empty result from a read with a limit above 0 means that
  // nothing waits.
  if (count == 0) return 0;
  peer.writes.push_back(toBytes(bytes.first(count)));
  peer.unread += count;
  link_->tell(std::move(lock), 1 - side_);
  return count;
}

void MemoryChannel::close() {
  std::unique_lock lock(link_->mutex);
  if (link_->ends[side_].closed) return;
  // Drops this end's unread bytes and its callback. What it wrote itself lies in the other end's
  // queue and can still be read there.
  link_->ends[side_] = {.closed = true};
  link_->tell(std::move(lock), 1 - side_);
}

}  // namespace tessaro::platform

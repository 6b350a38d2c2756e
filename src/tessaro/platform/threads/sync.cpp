/*
 * Each waiting thread puts a pointer to an `Event` on its own stack into a list, and a waker
 * signals the first and takes it off. Being off the list is what counts as woken, which settles a
 * race between a wake-up and a timeout. `RecursiveMutex` adds a holder and a depth to a semaphore
 * of one.
 */
#include "tessaro/platform/threads/sync.h"

namespace tessaro::platform {
namespace {

// Needs the list's mutex held and a waiter present. The waiter takes that mutex before it returns,
// so its event outlives the signal.
void wakeFirst(std::vector<Event*>& waiters) {
  waiters.front()->signal();
  waiters.erase(waiters.begin());
}

/// Whether a waiter on the list was woken. It was if it has been taken off, even where its time ran out first.
bool awaitTurn(Event& wake, Instant deadline, std::mutex& mutex, std::vector<Event*>& waiters) {
  wake.waitUntil(deadline);
  const std::lock_guard lock(mutex);
  return std::erase(waiters, &wake) == 0;
}

}  // namespace

void Condition::notifyOne() {
  const std::lock_guard lock(mutex_);
  if (!waiters_.empty()) wakeFirst(waiters_);
}

void Condition::notifyAll() {
  const std::lock_guard lock(mutex_);
  while (!waiters_.empty()) wakeFirst(waiters_);
}

// `waitUntil` calls this before it releases the caller's lock, so a notification between the
// unlock and the wait is not lost.
void Condition::enlist(Event& wake) {
  const std::lock_guard lock(mutex_);
  waiters_.push_back(&wake);
}

bool Condition::await(Event& wake, Instant deadline) { return awaitTurn(wake, deadline, mutex_, waiters_); }

void Semaphore::release() {
  const std::lock_guard lock(mutex_);
  // A waiter is handed the release directly and `count_` stays at 0, so a newcomer cannot overtake
  // it.
  if (waiters_.empty()) {
    ++count_;
  } else {
    wakeFirst(waiters_);
  }
}

bool Semaphore::acquireWithin(Duration timeout) {
  Event wake;
  {
    const std::lock_guard lock(mutex_);
    if (count_ > 0) {
      --count_;
      return true;
    }
    waiters_.push_back(&wake);
  }
  return awaitTurn(wake, deadlineAfter(timeout), mutex_, waiters_);
}

void RecursiveMutex::lock() { lockWithin(kForever); }

bool RecursiveMutex::try_lock() { return lockWithin(0s); }

bool RecursiveMutex::lockWithin(Duration timeout) {
  if (depth() == 0) {
    if (!free_.acquireWithin(timeout)) return false;
    holder_ = std::this_thread::get_id();
  }
  ++depth_;
  return true;
}

void RecursiveMutex::unlock() {
  if (--depth_ > 0) return;
  // Cleared before the release; afterwards it could wipe out the next holder's id.
  holder_ = std::thread::id();
  free_.release();
}

std::size_t RecursiveMutex::depth() const { return holder_ == std::this_thread::get_id() ? depth_ : 0; }

}  // namespace tessaro::platform

// Ways for threads to wait for each other. The simulated clock sees a thread in any of these waits as blocked.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "tessaro/platform/time/clock.h"
#include "tessaro/platform/time/event.h"

namespace tessaro::platform {

/// A condition variable for any held lock, such as a `std::unique_lock` on a `std::mutex` or a `Mutex`.
/// A recursive mutex must be held exactly once.
class Condition {
 public:
  /// Wakes the thread that has waited longest.
  void notifyOne();
  void notifyAll();

  template <typename Lock, typename Predicate>
  void wait(Lock& lock, Predicate ready) {
    waitUntil(lock, kNever, ready);
  }

  /// Whether `ready()` came to hold in time.
  template <typename Lock, typename Predicate>
  bool waitFor(Lock& lock, Duration timeout, Predicate ready) {
    return waitUntil(lock, deadlineAfter(timeout), ready);
  }

  template <typename Lock, typename Predicate>
  bool waitUntil(Lock& lock, Instant deadline, Predicate ready) {
    while (!ready()) {
      Event wake;
      enlist(wake);
      lock.unlock();
      const bool notified = await(wake, deadline);
      lock.lock();
      if (!notified) return ready();
    }
    return true;
  }

 private:
  void enlist(Event& wake);
  bool await(Event& wake, Instant deadline);

  std::mutex mutex_;
  std::vector<Event*> waiters_;
};

/// Serves its waiters in the order in which they came, as do the two mutexes that are made of it.
class Semaphore {
 public:
  explicit Semaphore(std::size_t count = 0) : count_(count) {}

  void release();
  void acquire() { acquireWithin(kForever); }
  /// False if the time ran out first.
  bool acquireWithin(Duration timeout);

 private:
  std::mutex mutex_;
  std::size_t count_;
  std::vector<Event*> waiters_;
};

/// The mutex for a lock that is held across a wait. Any other lock can be a `std::mutex`, which is faster.
class Mutex {
 public:
  void lock() { free_.acquire(); }
  bool try_lock() { return free_.acquireWithin(0s); }
  void unlock() { free_.release(); }

 private:
  Semaphore free_{1};
};

/// A `Mutex` that its holder may lock again.
class RecursiveMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();
  /// How many times the calling thread holds it.
  std::size_t depth() const;

 private:
  bool lockWithin(Duration timeout);

  Semaphore free_{1};
  std::atomic<std::thread::id> holder_;
  /// Only the holder touches it.
  std::size_t depth_ = 0;
};

}  // namespace tessaro::platform

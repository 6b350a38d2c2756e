// The one lock of the NAVOK stack.
#pragma once

#include <mutex>
#include <vector>

#include "tessaro/platform/threads/sync.h"
#include "tessaro/platform/threads/thread.h"

namespace tessaro::navok {

/// Guards all state of the transport and of both engines, which call into one another while they hold it. The audio
/// thread never takes it, and no holder sleeps or calls the application.
///
///     const std::lock_guard guard(transport.lock());
class StackLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock();
  bool isHeld() const { return mutex_.depth() > 0; }

  /// Runs the task on this thread as soon as the thread no longer holds the lock; at once if it does not hold it now.
  void whenReleased(platform::Task task);

 private:
  platform::RecursiveMutex mutex_;
  std::vector<platform::Task> deferred_;
};

}  // namespace tessaro::navok

/*
 * Keeps the tasks put off by whenReleased until the thread's outermost unlock, then runs them
 * without the lock.
 */
#include "tessaro/navok/transport/stack_lock.h"

#include <utility>

namespace tessaro::navok {

void StackLock::unlock() {
  std::vector<platform::Task> due;
  // Swapped out while the mutex is still held, since it guards the list.
  if (mutex_.depth() == 1) due.swap(deferred_);
  mutex_.unlock();
  for (const auto& task : due) task();
}

void StackLock::whenReleased(platform::Task task) {
  if (isHeld()) {
    deferred_.push_back(std::move(task));
  } else {
    task();
  }
}

}  // namespace tessaro::navok

/*
 * A queue's thread serves a deque from the front and sleeps on `changed` while there is nothing it
 * may begin. Cancelling only raises a flag on the operation; the entry keeps its place and still
 * reaches the front. Each operation has a mutex and condition of its own, so waiting for one does
 * not involve the queue. Where both mutexes are held, the queue's is taken first.
 */
#include "tessaro/platform/threads/queues.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "tessaro/platform/threads/sync.h"

namespace tessaro::platform {

void runInBackground(Task task) { Thread::startDetached("background", std::move(task)); }

struct Operation::State {
  std::function<void(const Operation&)> work;
  std::atomic<bool> isCancelled{false};

  std::mutex mutex;
  Condition finished;
  bool isFinished = false;

  void finish() {
    const std::lock_guard lock(mutex);
    isFinished = true;
    finished.notifyAll();
  }
};

void Operation::cancel() const { state_->isCancelled = true; }

bool Operation::isCancelled() const { return state_->isCancelled; }

// With no time to wait, this only looks at the flag.
bool Operation::isFinished() const { return waitUntilFinished(0s); }

bool Operation::waitUntilFinished(Duration timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->finished.waitFor(lock, timeout, [this] { return state_->isFinished; });
}

struct OperationQueue::State {
  std::mutex mutex;
  Condition changed;
  /// The first stays here while it runs.
  std::deque<Operation> operations;
  bool isSuspended = false;
  bool isClosing = false;

  void serve() {
    std::unique_lock lock(mutex);
    while (true) {
      // Closing overrides suspension, and the thread leaves only once the deque is empty, so those
      // who wait for a queued operation are still released.
      changed.wait(lock, [this] { return isClosing || (!isSuspended && !operations.empty()); });
      if (operations.empty()) return;
      const Operation operation = operations.front();
      lock.unlock();
      // The work is moved out and destroyed at the end of this statement, so what it captured is
      // gone before the operation counts as finished, and no lock is held meanwhile.
      std::exchange(operation.state_->work, nullptr)(operation);
      lock.lock();
      // Removed before `finish`, under the same lock, so a thread that sees the operation finished
      // no longer finds it in `size`.
      operations.pop_front();
      operation.state_->finish();
      changed.notifyAll();
    }
  }
};

// The thread shares the state instead of pointing at the queue, because it outlives the queue when
// the queue's own work destroys it.
OperationQueue::OperationQueue(std::string name)
    : state_(std::make_shared<State>()), thread_(std::move(name), [state = state_] { state->serve(); }) {}

OperationQueue::~OperationQueue() {
  cancelAll();
  // Released at the end of the body, before `thread_` is destroyed and joins; the thread needs
  // this mutex to drain the queue.
  const std::lock_guard lock(state_->mutex);
  state_->isClosing = true;
  state_->changed.notifyAll();
}

Operation OperationQueue::add(Task task) {
  return addCancellable([task = std::move(task)](const Operation& operation) {
    if (!operation.isCancelled()) task();
  });
}

Operation OperationQueue::addCancellable(std::function<void(const Operation&)> task) {
  const Operation operation(std::make_shared<Operation::State>());
  operation.state_->work = std::move(task);
  const std::lock_guard lock(state_->mutex);
  // Work added while the queue drains is still queued, already cancelled, so that it too comes to
  // finish.
  if (state_->isClosing) operation.cancel();
  state_->operations.push_back(operation);
  state_->changed.notifyAll();
  return operation;
}

void OperationQueue::cancelAll() {
  const std::lock_guard lock(state_->mutex);
  for (const Operation& operation : state_->operations) operation.cancel();
}

void OperationQueue::setSuspended(bool suspended) {
  const std::lock_guard lock(state_->mutex);
  state_->isSuspended = suspended;
  state_->changed.notifyAll();
}

bool OperationQueue::isSuspended() const {
  const std::lock_guard lock(state_->mutex);
  return state_->isSuspended;
}

std::size_t OperationQueue::size() const {
  const std::lock_guard lock(state_->mutex);
  return state_->operations.size();
}

void OperationQueue::waitUntilEmpty() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->operations.empty(); });
}

}  // namespace tessaro::platform

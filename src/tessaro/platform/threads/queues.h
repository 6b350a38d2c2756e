// Work on background threads: side by side, or one piece after another.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "tessaro/platform/threads/thread.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::platform {

/// Starts the task at once on a background thread. It may block for as long as it likes without delaying others.
void runInBackground(Task task);

/// A handle to one piece of work on an `OperationQueue`; any thread may use it.
class Operation {
 public:
  /// Raises the flag. What follows from it depends on how the work was added.
  void cancel() const;
  bool isCancelled() const;
  bool isFinished() const;
  /// False if the time ran out first.
  bool waitUntilFinished(Duration timeout = kForever) const;

 private:
  friend class OperationQueue;
  struct State;
  explicit Operation(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

/// Runs work in order, one piece at a time, on a thread of its own. Any thread may use it.
class OperationQueue {
 public:
  explicit OperationQueue(std::string name);
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;
  /// Cancels everything and, unless called from the queue's own work, waits for the queue to empty.
  ~OperationQueue();

  /// Work that is skipped if it is cancelled before its turn.
  Operation add(Task task);
  /// Work that always gets its turn and looks at `isCancelled` itself.
  Operation addCancellable(std::function<void(const Operation&)> task);

  /// Cancels the running operation and those that wait.
  void cancelAll();
  /// A suspended queue begins nothing new.
  void setSuspended(bool suspended);
  bool isSuspended() const;
  /// Operations that are running or waiting.
  std::size_t size() const;
  /// Not from the queue's own work.
  void waitUntilEmpty();
  bool isCurrent() const { return thread_.isCurrent(); }

 private:
  struct State;
  std::shared_ptr<State> state_;
  Thread thread_;
};

}  // namespace tessaro::platform

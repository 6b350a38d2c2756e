// Run loops: a thread that does posted work and timed work, one piece at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tessaro/platform/threads/thread.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::platform {

class LoopState;

/// A handle to a delayed or repeating call. Dropping it leaves the call scheduled; see `ScopedTimer`.
class Timer {
 public:
  Timer() = default;

  /// From any thread. A call that has already begun is not waited for.
  void cancel() const;
  /// Whether a further call is still to begin.
  bool isPending() const;

 private:
  friend class RunLoop;
  Timer(std::weak_ptr<LoopState> loop, std::uint64_t id) : loop_(std::move(loop)), id_(id) {}

  std::weak_ptr<LoopState> loop_;
  std::uint64_t id_ = 0;
};

/// Holds at most one timer, and cancels it when given another or when destroyed: `timeout_ = loop.postAfter(...)`.
class ScopedTimer {
 public:
  ScopedTimer() = default;
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;
  ~ScopedTimer() { cancel(); }

  ScopedTimer& operator=(Timer timer);
  void cancel() const { timer_.cancel(); }
  bool isPending() const { return timer_.isPending(); }

 private:
  Timer timer_;
};

/// Labels a timed call so that `RunLoop::cancel` can find it.
struct TimerTag {
  const void* owner = nullptr;
  std::string key;
};

/// A cheap, copyable handle to a thread's loop; any thread may use it. Work runs in the order in which it falls due,
/// and in posting order where that is equal. Work for a loop whose thread has ended is dropped.
class RunLoop {
 public:
  /// The main thread's loop. The application pumps it with `runFor` or `runUntil`.
  static RunLoop main();
  /// The calling thread's loop, or the main loop on a thread that has none.
  static RunLoop current();

  /// Runs the calling thread's loop, also from inside its own work. On a thread without a loop it only waits.
  static void runFor(Duration duration);
  /// The same, until `done()` holds; false if `limit` passed first. The real clock asks `done` after each piece of
  /// work and every 20 ms. The simulated clock asks only at moments when every other thread is blocked, so `done` may
  /// read their state, and they are still blocked on return.
  static bool runUntil(const std::function<bool()>& done, Duration limit = kForever);

  bool isCurrent() const;

  void post(Task task) const;
  /// Runs the task at once if this is the caller's own loop. Returns without it if the loop stops first.
  void postAndWait(const Task& task) const;
  /// No delay means the loop's next turn.
  Timer postAfter(Duration delay, Task task, TimerTag tag = {}) const;
  /// First after one interval. Turns that were missed are skipped, not made up for.
  Timer postEvery(Duration interval, Task task, TimerTag tag = {}) const;

  /// Cancels this loop's timed calls with that tag. Other loops are not touched.
  void cancel(const void* owner) const;
  void cancel(const void* owner, std::string_view key) const;

  bool operator==(const RunLoop&) const = default;

 private:
  friend class LoopThread;
  friend class Wakeup;
  explicit RunLoop(std::shared_ptr<LoopState> state) : state_(std::move(state)) {}

  std::shared_ptr<LoopState> state_;
};

/// A named thread that runs a loop of its own for as long as this object lives.
class LoopThread {
 public:
  explicit LoopThread(std::string name);
  ~LoopThread() { stop(); }

  const RunLoop& loop() const { return loop_; }
  /// Drops the work that has not begun and, unless called from it, waits for the piece that is running.
  void stop();

 private:
  RunLoop loop_;
  Thread thread_;
};

/// Lets an audio callback ask for work on a loop. Signals that come before the task begins merge into one call.
/// Destroying it does not wait for a call that has begun.
class Wakeup {
 public:
  Wakeup(RunLoop loop, Task task);
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  ~Wakeup();

  /// Neither blocks nor allocates.
  void signal();

 private:
  friend class LoopState;

  RunLoop loop_;
  std::shared_ptr<Task> task_;
  std::atomic<bool> signalled_{false};
};

}  // namespace tessaro::platform

/*
 * Connects the public handles to `LoopState`, which holds the work. `runUntil` finds the calling
 * thread's loop and pumps it in one of two ways, depending on whether a `Scheduler` is active. A
 * `LoopThread` makes its loop known through `workerLoop` and pumps until `stop`. Timers hold their
 * loop weakly, so a leftover timer does not keep it alive.
 */
#include "tessaro/platform/threads/run_loop.h"

#include <algorithm>

#include "tessaro/platform/threads/loop_state.h"
#include "tessaro/platform/threads/sync.h"
#include "tessaro/platform/time/scheduler.h"

namespace tessaro::platform {
namespace {

using Predicate = std::function<bool()>;

/// How often the real clock looks at a condition that another thread may make true without telling the loop.
constexpr Duration kLookInterval = 20ms;
/// A repeating call with no interval would never let time pass.
constexpr Duration kShortestInterval = 100us;

constinit thread_local const RunLoop* workerLoop = nullptr;

bool hasOwnLoop() { return workerLoop != nullptr || isMainThread(); }

/// An empty `done` never holds and is never asked.
bool runInRealTime(LoopState& loop, const Predicate& done, Instant deadline) {
  while (!done || !done()) {
    const bool ran = loop.runOne();
    // Comes after `runOne`, so even a limit of zero runs one call that is due.
    if (now() >= deadline || loop.isStopped()) return done && done();
    // With the next call due in 50 ms and the deadline in 1 s, this waits up to 20 ms if there is
    // a `done`, otherwise up to 50 ms.
    if (!ran) loop.changed().waitUntil(std::min({loop.nextDue(), deadline, done ? now() + kLookInterval : kNever}));
  }
  return true;
}

bool runInSimulatedTime(LoopState& loop, const Predicate& done, Instant deadline, Scheduler& scheduler) {
  bool hasRun = true;
  while (!loop.isStopped()) {
    while (loop.runOne()) hasRun = true;
    const bool isOver = now() >= deadline;
    // Past the deadline there is no further moment to wait for, only for the other threads to fall
    // quiet; `done` then gets a last look before the answer is false.
    const Instant until = isOver ? kNever : std::min(loop.nextDue(), deadline);
    if (!done && !isOver) {
      loop.changed().waitUntil(until);
      continue;
    }
    hasRun = scheduler.watch(loop.changed(), until, hasRun) != Scheduler::Wake::allQuiet;
    if (hasRun) continue;
    if (done && done()) return true;
    if (isOver) return false;
  }
  return done && done();
}

/// Releases the semaphore when the last copy of a task goes, whether it has run or been dropped.
struct ReleaseOnDestruction {
  explicit ReleaseOnDestruction(Semaphore& semaphore) : semaphore(semaphore) {}
  ~ReleaseOnDestruction() { semaphore.release(); }
  Semaphore& semaphore;
};

}  // namespace

void Timer::cancel() const {
  if (const auto loop = loop_.lock()) loop->cancel(id_);
}

bool Timer::isPending() const {
  const auto loop = loop_.lock();
  return loop && loop->isPending(id_);
}

ScopedTimer& ScopedTimer::operator=(Timer timer) {
  // The new timer is in place before the old one is cancelled, since cancelling may destroy a task
  // whose destructor reaches this object.
  std::exchange(timer_, std::move(timer)).cancel();
  return *this;
}

RunLoop RunLoop::main() {
  // Never freed, so the loop stays usable for threads and static destructors that run during exit.
  static const auto& loop = *new RunLoop(std::make_shared<LoopState>());
  return loop;
}

RunLoop RunLoop::current() { return workerLoop != nullptr ? *workerLoop : main(); }

void RunLoop::runFor(Duration duration) { runUntil(nullptr, duration); }

bool RunLoop::runUntil(const Predicate& done, Duration limit) {
  // A thread without a loop pumps an empty one of its own, so it does not run the main loop's
  // work. The copied pointer keeps the loop alive throughout.
  const auto loop = hasOwnLoop() ? current().state_ : std::make_shared<LoopState>();
  if (auto* scheduler = Scheduler::active()) return runInSimulatedTime(*loop, done, deadlineAfter(limit), *scheduler);
  return runInRealTime(*loop, done, deadlineAfter(limit));
}

// `current` falls back to the main loop, so without the first test a thread that has no loop would
// pass for the main thread.
bool RunLoop::isCurrent() const { return hasOwnLoop() && current() == *this; }

void RunLoop::post(Task task) const { postAfter(0s, std::move(task)); }

void RunLoop::postAndWait(const Task& task) const {
  // Posting here would block the very thread that has to run the task.
  if (isCurrent()) return task();
  Semaphore gone;
  // Waits for the task to be destroyed, not for it to return, so a loop that stops and drops it
  // also frees the caller.
  post([&task, release = std::make_shared<ReleaseOnDestruction>(gone)] { task(); });
  gone.acquire();
}

Timer RunLoop::postAfter(Duration delay, Task task, TimerTag tag) const {
  return {state_, state_->add(delay, {std::make_shared<Task>(std::move(task)), std::move(tag)})};
}

Timer RunLoop::postEvery(Duration interval, Task task, TimerTag tag) const {
  // `LoopState` divides by the interval, so it must not be zero.
  interval = std::max(interval, kShortestInterval);
  return {state_, state_->add(interval, {std::make_shared<Task>(std::move(task)), std::move(tag), interval})};
}

void RunLoop::cancel(const void* owner) const {
  // A null owner cancels nothing, as `cancelIf` passes over calls without one.
  state_->cancelIf([owner](const TimerTag& tag) { return tag.owner == owner; });
}

void RunLoop::cancel(const void* owner, std::string_view key) const {
  state_->cancelIf([owner, key](const TimerTag& tag) { return tag.owner == owner && tag.key == key; });
}

LoopThread::LoopThread(std::string name)
    : loop_(std::make_shared<LoopState>()), thread_(std::move(name), [loop = loop_] {
        // Points at the lambda's own copy, which lasts as long as the thread even if the
        // `LoopThread` is destroyed from its own work.
        workerLoop = &loop;
        RunLoop::runFor(kForever);
        workerLoop = nullptr;
      }) {}

void LoopThread::stop() {
  // Must come before the join, as the thread's `runFor` has no time limit.
  loop_.state_->stop();
  thread_.join();
}

Wakeup::Wakeup(RunLoop loop, Task task) : loop_(std::move(loop)), task_(std::make_shared<Task>(std::move(task))) {
  loop_.state_->attach(*this);
}

Wakeup::~Wakeup() { loop_.state_->detach(*this); }

void Wakeup::signal() {
  // Only the signal that raises the flag wakes the loop. The loop's mutex is left alone, since
  // taking it could block the caller.
  if (!signalled_.exchange(true)) loop_.state_->changed().signal();
}

}  // namespace tessaro::platform

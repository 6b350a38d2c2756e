/*
 * Runs a simulated clock that stands still while a counted thread runs or an exchange that is not
 * silent is under way. Each wait that has to block lists a `Sleeper` from its own stack and sleeps
 * on that sleeper's condition variable until `wake` gives it an outcome. Whatever may leave
 * everything idle, such as a thread that blocks or ends, leads to `advanceWhileIdle`, which picks
 * the next wait to end and moves the time if need be. The private methods that change this state
 * expect the mutex to be held.
 */
#include "tessaro/platform/time/scheduler.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <optional>

#include "tessaro/platform/threads/thread.h"

namespace tessaro::platform {
namespace {

constinit std::atomic<Scheduler*> installed{nullptr};
constinit thread_local bool isCountedThread = false;

std::chrono::milliseconds sinceZero(Instant instant) {
  return std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch());
}

}  // namespace

struct Scheduler::Sleeper {
  Event& event;
  Instant deadline;
  /// For a watcher, the progress that it knows of.
  std::optional<std::uint64_t> progressSeen;
  // Copied on the waiting thread, because `wake` may run on another, where the thread-local flag
  // would describe the wrong thread.
  bool isCounted = isCountedThread;
  std::string threadName = currentThreadName();
  std::optional<Wake> outcome;
  std::condition_variable woken;
};

Scheduler* Scheduler::active() { return installed.load(std::memory_order_acquire); }

void Scheduler::install() {
  if (active() != nullptr) return;
  auto* scheduler = new Scheduler;
  // Far enough from zero that a default `Instant` lies in the past, as it does on the real clock.
  scheduler->now_ = Instant(24h);
  enterThread();
  installed = scheduler;
}

WallTime Scheduler::wallTime() const { return wallOrigin_.load() + sinceZero(now_); }

// Stores a difference, so the calendar moves on with the clock: set at instant 24 h, it shows one
// hour more at instant 25 h.
void Scheduler::setWallTime(WallTime time) { wallOrigin_ = time - sinceZero(now_); }

void Scheduler::signal(Event& event) {
  const std::lock_guard lock(mutex_);
  if (event.state_ != Event::awaited) {
    event.state_ = Event::raised;
    return;
  }
  const auto waitsForIt = [&event](const Sleeper* sleeper) { return &sleeper->event == &event; };
  // Under the mutex, `awaited` means that a sleeper for this event is listed, so the search
  // succeeds. The signal goes straight to that waiter and the flag ends up lowered.
  wake(**std::find_if(sleepers_.begin(), sleepers_.end(), waitsForIt), Wake::signalled);
}

bool Scheduler::wait(Event& event, Instant deadline) {
  Sleeper sleeper{event, deadline};
  std::unique_lock lock(mutex_);
  ++progress_;
  return block(sleeper, lock) == Wake::signalled;
}

Scheduler::Wake Scheduler::watch(Event& event, Instant deadline, bool callerHasRun) {
  Sleeper sleeper{event, deadline};
  std::unique_lock lock(mutex_);
  // Noted before the caller's own progress is added: with `progress_` at 5 and `callerHasRun`
  // true, the watcher has seen 5 of 6 and so is due an `allQuiet`.
  sleeper.progressSeen = progress_;
  if (callerHasRun) ++progress_;
  return block(sleeper, lock);
}

void Scheduler::expectThread() {
  const std::lock_guard lock(mutex_);
  ++running_;
}

void Scheduler::enterThread() { isCountedThread = true; }

void Scheduler::leaveThread() {
  isCountedThread = false;
  forgetThread();
}

void Scheduler::forgetThread() {
  const std::lock_guard lock(mutex_);
  --running_;
  noteProgress();
}

void Scheduler::beginExchange(const SocketExchange* exchange) {
  const std::lock_guard lock(mutex_);
  exchanges_[exchange] = {};
}

void Scheduler::setClientPort(const SocketExchange* exchange, std::uint16_t port) {
  const std::lock_guard lock(mutex_);
  // Replaces the whole entry, so silence set for an earlier connection ends here.
  exchanges_[exchange] = {.clientPort = port};
}

void Scheduler::setSilent(std::uint16_t clientPort, bool silent) {
  const std::lock_guard lock(mutex_);
  for (auto& [owner, exchange] : exchanges_) {
    if (exchange.clientPort == clientPort) exchange.isSilent = silent;
  }
  noteProgress();
}

void Scheduler::endExchange(const SocketExchange* exchange) {
  const std::lock_guard lock(mutex_);
  exchanges_.erase(exchange);
  noteProgress();
}

Scheduler::Wake Scheduler::block(Sleeper& sleeper, std::unique_lock<std::mutex>& lock) {
  if (sleeper.event.state_.exchange(Event::lowered) == Event::raised) return Wake::signalled;
  if (sleeper.deadline <= now()) return Wake::timedOut;

  sleeper.event.state_ = Event::awaited;
  sleepers_.push_back(&sleeper);
  // Counted out first, so that the last thread to block moves the clock itself. That may end its
  // own wait at once, in which case the predicate below finds the outcome and does not sleep.
  if (sleeper.isCounted) --running_;
  advanceWhileIdle();
  sleeper.woken.wait(lock, [&sleeper] { return sleeper.outcome.has_value(); });
  return *sleeper.outcome;
}

// The sleeper counts as running from here, not from when the system gets round to it.
void Scheduler::wake(Sleeper& sleeper, Wake reason) {
  std::erase(sleepers_, &sleeper);
  if (sleeper.isCounted) ++running_;
  sleeper.event.state_ = Event::lowered;
  sleeper.outcome = reason;
  sleeper.woken.notify_one();
}

void Scheduler::noteProgress() {
  ++progress_;
  advanceWhileIdle();
}

void Scheduler::advanceWhileIdle() {
  const auto isEarlier = [](const Sleeper* a, const Sleeper* b) { return a->deadline < b->deadline; };
  const auto hasNews = [this](const Sleeper* sleeper) {
    return sleeper->progressSeen.value_or(progress_) != progress_;
  };

  // Waking a counted thread raises `running_` and ends the loop. With the time at 10 s and counted
  // waits until 12 s and 15 s, the time becomes 12 s and the second wait stays until all is idle
  // again.
  while (isIdle() && !sleepers_.empty()) {
    Sleeper& earliest = **std::min_element(sleepers_.begin(), sleepers_.end(), isEarlier);
    const auto watcher = std::find_if(sleepers_.begin(), sleepers_.end(), hasNews);
    // A deadline already reached goes ahead of the watchers, and they go ahead of any move of the
    // time.
    if (earliest.deadline > now() && watcher != sleepers_.end()) {
      wake(**watcher, Wake::allQuiet);
    } else if (earliest.deadline == kNever) {
      reportDeadlock();
    } else {
      now_ = earliest.deadline;
      wake(earliest, Wake::timedOut);
    }
  }
}

bool Scheduler::isIdle() const {
  const auto isSilent = [](const auto& entry) { return entry.second.isSilent; };
  return running_ == 0 && std::all_of(exchanges_.begin(), exchanges_.end(), isSilent);
}

void Scheduler::reportDeadlock() const {
  fmt::print(stderr, "Deadlock: nothing can ever end the waits of these threads:\n");
  for (const Sleeper* sleeper : sleepers_) fmt::print(stderr, "  {}\n", sleeper->threadName);
  std::abort();
}

}  // namespace tessaro::platform

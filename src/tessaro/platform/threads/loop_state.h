// The work that waits on one run loop. Only `RunLoop` and its relatives use it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "tessaro/platform/threads/run_loop.h"
#include "tessaro/platform/time/event.h"

namespace tessaro::platform {

/// Any thread adds and cancels; the loop's own thread runs. A task is never run or destroyed under the lock.
class LoopState {
 public:
  using Id = std::uint64_t;

  struct Call {
    std::shared_ptr<Task> task;
    TimerTag tag;
    std::optional<Duration> interval;
    /// Set where the call answers a wake-up.
    Wakeup* wakeup = nullptr;
  };

  Id add(Duration delay, Call call);
  void cancel(Id id);
  void cancelIf(const std::function<bool(const TimerTag&)>& matches);
  bool isPending(Id id) const;

  void attach(Wakeup& wakeup);
  void detach(Wakeup& wakeup);

  /// Drops all work, now and from now on.
  void stop();
  bool isStopped() const;

  /// Runs the next call that is due; false if there is none.
  bool runOne();
  /// When the next call is due, or `kNever`.
  Instant nextDue() const;
  /// Raised whenever there may be new work.
  Event& changed() { return changed_; }

 private:
  struct Entry {
    Call call;
    Instant due;
  };
  using Entries = std::map<Id, Entry>;

  Id schedule(Instant due, Call call);
  Entries::node_type extract(Id id);
  void scheduleWakeups();
  void scheduleNextTurn(Id id);

  mutable std::mutex mutex_;
  bool isStopped_ = false;
  Id lastId_ = 0;
  /// A repeating call stays here while it runs, but leaves `order_`, so that a nested run cannot enter it again.
  Entries entries_;
  std::set<std::pair<Instant, Id>> order_;
  /// Each wake-up with its scheduled call, or 0.
  std::map<Wakeup*, Id> wakeups_;
  Event changed_;
};

}  // namespace tessaro::platform

/*
 * Holds a loop's calls in `entries_` by id, while `order_` sorts their ids by due time, all under
 * one mutex. `runOne` picks the earliest due call, lets go of the mutex to run it, then puts a
 * repeating call back in `order_`. Wake-ups arrive as bare flags, which `runOne` turns into
 * ordinary calls before it looks for due work.
 */
#include "tessaro/platform/threads/loop_state.h"

#include <vector>

namespace tessaro::platform {

LoopState::Id LoopState::add(Duration delay, Call call) {
  const std::lock_guard lock(mutex_);
  if (isStopped_) return 0;
  changed_.signal();
  return schedule(deadlineAfter(delay), std::move(call));
}

void LoopState::cancel(Id id) {
  // Declared before the lock so that it is destroyed after the unlock: what the task holds may
  // call back into this loop.
  Entries::node_type cancelled;
  const std::lock_guard lock(mutex_);
  cancelled = extract(id);
}

void LoopState::cancelIf(const std::function<bool(const TimerTag&)>& matches) {
  std::vector<Entries::node_type> cancelled;
  const std::lock_guard lock(mutex_);
  for (auto next = entries_.begin(); next != entries_.end();) {
    // Steps on before `extract` takes the current element out of the map.
    const auto& [id, entry] = *next++;
    if (entry.call.tag.owner != nullptr && matches(entry.call.tag)) cancelled.push_back(extract(id));
  }
}

bool LoopState::isPending(Id id) const {
  const std::lock_guard lock(mutex_);
  return entries_.contains(id);
}

void LoopState::attach(Wakeup& wakeup) {
  const std::lock_guard lock(mutex_);
  wakeups_[&wakeup] = 0;
}

void LoopState::detach(Wakeup& wakeup) {
  const std::lock_guard lock(mutex_);
  extract(wakeups_[&wakeup]);
  wakeups_.erase(&wakeup);
}

void LoopState::stop() {
  Entries dropped;
  const std::lock_guard lock(mutex_);
  isStopped_ = true;
  dropped.swap(entries_);
  order_.clear();
  changed_.signal();
}

bool LoopState::isStopped() const {
  const std::lock_guard lock(mutex_);
  return isStopped_;
}

bool LoopState::runOne() {
  std::shared_ptr<Task> task;
  std::unique_lock lock(mutex_);
  if (isStopped_) return false;
  scheduleWakeups();
  if (order_.empty() || order_.begin()->first > now()) return false;

  const Id id = order_.extract(order_.begin()).value().second;
  const Call& call = entries_.at(id).call;
  task = call.task;
  if (call.wakeup != nullptr) {
    // Cleared before the task runs, so a signal that comes during the run leads to another call.
    call.wakeup->signalled_.exchange(false);
    wakeups_[call.wakeup] = 0;
  }
  const bool repeats = call.interval.has_value();
  if (!repeats) entries_.erase(id);
  lock.unlock();

  (*task)();
  if (repeats) scheduleNextTurn(id);
  return true;
}

Instant LoopState::nextDue() const {
  const std::lock_guard lock(mutex_);
  return order_.empty() ? kNever : order_.begin()->first;
}

LoopState::Id LoopState::schedule(Instant due, Call call) {
  const Id id = ++lastId_;
  entries_.emplace(id, Entry{std::move(call), due});
  order_.emplace(due, id);
  return id;
}

LoopState::Entries::node_type LoopState::extract(Id id) {
  auto node = entries_.extract(id);
  if (node) order_.erase({node.mapped().due, id});
  return node;
}

void LoopState::scheduleWakeups() {
  for (auto& [wakeup, id] : wakeups_) {
    if (id == 0 && wakeup->signalled_) id = schedule(now(), {.task = wakeup->task_, .wakeup = wakeup});
  }
}

void LoopState::scheduleNextTurn(Id id) {
  const std::lock_guard lock(mutex_);
  // The task may have cancelled its own timer or stopped the loop, so the entry is looked up
  // afresh.
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  const Duration interval = *entry.call.interval;
  // Goes to the first turn after now and keeps the rhythm: due at 100 ms, every 10 ms, now 125 ms
  // gives 25 / 10 + 1 = 3 intervals, so 130 ms.
  entry.due += interval * ((now() - entry.due) / interval + 1);
  order_.emplace(entry.due, id);
}

}  // namespace tessaro::platform

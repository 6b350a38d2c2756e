/*
 * Puts a waiting thread to sleep on a futex over the flag's own word, or leaves the whole job to
 * the scheduler when the simulated clock is active.
 */
#include "tessaro/platform/time/event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "tessaro/platform/time/scheduler.h"

namespace tessaro::platform {
namespace {

using Word = std::atomic<std::uint32_t>;

/// Sleeps while the word holds `value`, at most until the deadline. It may return early.
void futexWait(Word& word, std::uint32_t value, Instant deadline) {
  const Duration sinceBoot = deadline.time_since_epoch();
  const timespec time{.tv_sec = sinceBoot / 1s, .tv_nsec = (sinceBoot % 1s).count()};
  // This kind of futex wait takes an absolute time on the monotonic clock, so the caller can
  // repeat it after an early return with the same deadline.
  syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, value, deadline == kNever ? nullptr : &time, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

void futexWake(Word& word) { syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1); }

}  // namespace

void Event::signal() {
  if (auto* scheduler = Scheduler::active()) return scheduler->signal(*this);
  // Only a waiter that marked the word needs the system call.
  if (state_.exchange(raised) == awaited) futexWake(state_);
}

bool Event::waitUntil(Instant deadline) {
  if (auto* scheduler = Scheduler::active()) return scheduler->wait(*this, deadline);
  std::uint32_t expected = lowered;
  state_.compare_exchange_strong(expected, awaited);
  while (state_ == awaited && now() < deadline) futexWait(state_, awaited, deadline);
  // Reads and lowers in one step, so a signal that arrives just as the deadline passes still
  // counts.
  return state_.exchange(lowered) == raised;
}

}  // namespace tessaro::platform

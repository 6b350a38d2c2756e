/*
 * Replays the offline queue, both from a detached thread at growing intervals and on demand. The
 * manager and the thread share one Schedule, whose runOnce serves both. A silent gateway lengthens
 * the thread's interval, and an answer resets it. Disposal sets a flag for a running replay and
 * signals an event for a waiting thread.
 */
#include "tessaro/derarevi/offline/offline_manager.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/derarevi/offline/replay.h"
#include "tessaro/derarevi/request/disposal.h"
#include "tessaro/platform/crypto/digest.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/threads/thread.h"
#include "tessaro/platform/time/event.h"

namespace tessaro::derarevi {

namespace {

using std::chrono::seconds;

/// The intervals come from a server: none may make the queue spin or the clock overflow.
seconds bounded(seconds interval, seconds least) {
  return std::clamp<seconds>(interval, least, std::chrono::days(365));
}

seconds randomShareOf(seconds interval) {
  const Bytes random = platform::crypto::randomBytes(sizeof(std::uint32_t));
  // Adding one makes the full interval a possible result and keeps the divisor above zero when the
  // interval is 0.
  return seconds(*ByteReader(random).u32be() % (interval.count() + 1));
}

}  // namespace

struct OfflineManager::Schedule {
  bool runOnce() const {
    const Replay::Turn turn;
    // A round without a turn counts as answered, so it does not lengthen the interval.
    if (!turn || cancelled) return true;
    bool answered = true;
    const auto ran = unlessDisposed([&] {
      Replay replay;
      auto outcome = replay.run([this] { return cancelled.load(); });
      answered = !replay.gatewayWasSilent();
      return outcome;
    });
    if (!ran && !cancelled)
      platform::console::write(fmt::format("The offline queue stopped: error {}", ran.error().code));
    return answered;
  }

  void runUntilCancelled(seconds base, seconds upper, seconds random) {
    seconds interval = base;
    seconds pause = base;
    while (!cancellation.waitUntil(platform::deadlineAfter(pause))) {
      // With a base of 60 and an upper limit of 300, silent rounds give 120, 240, 300 and 300
      // again; one answer returns to 60. An upper limit below the base is raised to it.
      interval = runOnce() ? base : std::min(interval * 2, std::max(base, upper));
      pause = interval + randomShareOf(random);
    }
  }

  std::atomic<bool> cancelled{false};
  platform::Event cancellation;
};

OfflineManager::OfflineManager(seconds base, seconds upper, seconds random) : schedule_(std::make_shared<Schedule>()) {
  // The thread holds its own reference to the schedule, so the manager may be destroyed first.
  platform::Thread::startDetached("DeraRevi offline queue", [=, schedule = schedule_] {
    schedule->runUntilCancelled(bounded(base, 1s), bounded(upper, 1s), bounded(random, 0s));
  });
}

bool OfflineManager::processOfflineRecords() { return schedule_->runOnce(); }

void OfflineManager::dispose() {
  // Returns without waiting for the thread, so a replay may still be winding down afterwards.
  schedule_->cancelled = true;
  schedule_->cancellation.signal();
}

}  // namespace tessaro::derarevi

/*
 * Tests the simulated clock, which moves to the next deadline when the threads it knows of are
 * waiting. The tests check that the order of events does not depend on real scheduling, that work
 * which is slow in real time holds simulated time still, and that a deadlock is reported. They
 * also cover socket exchanges and the calendar.
 */
#include "tessaro/platform/time/simulated_clock.h"

#include <thread>

#include "sim/kit/fixture.h"
#include "tessaro/platform/threads/sync.h"

namespace tessaro::platform {
namespace {

using SimulatedClockTest = sim::SimulatedTest;
using testing::ElementsAre;

/// What happened, and at which minute, when a sleeper, a waiter and a timer share one hour.
std::vector<std::string> oneHour() {
  const Instant start = now();
  Guarded<std::vector<std::string>> events;
  const auto note = [&](std::string_view what) {
    events.with([&](auto& all) { all.push_back(fmt::format("{} {}", (now() - start) / 1min, what)); });
  };
  std::mutex mutex;
  Condition changed;
  bool isReady = false;

  const LoopThread timers("timers");
  // Ticks fall at 25 and 50 minutes; the next, at 75, lies beyond the hour.
  timers.loop().postEvery(25min, [&] { note("tick"); });
  Thread waiter("waiter", [&] {
    std::unique_lock lock(mutex);
    // The first wait gives up at minute 10. The second may last until minute 130 but ends at 40,
    // when the sleeper sets the flag.
    if (!changed.waitFor(lock, 10min, [&] { return isReady; })) note("timed out");
    if (changed.waitFor(lock, 2h, [&] { return isReady; })) note("notified");
  });
  Thread sleeper("sleeper", [&] {
    sleepFor(40min);
    // Noted before the flag is set, so "slept" precedes "notified" although both fall on minute
    // 40.
    note("slept");
    const std::lock_guard lock(mutex);
    isReady = true;
    changed.notifyOne();
  });
  sleepFor(1h);
  note("end");
  return events.get();
}

TEST_F(SimulatedClockTest, AnHourOfWaitsRunsInDeadlineOrderEveryTimeWithAllCoresBusy) {
  std::vector<std::jthread> load;
  // Threads that the clock knows nothing of compete for the cores and disturb the real scheduling,
  // which must not show in the order of events.
  for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
    load.emplace_back([](const std::stop_token& stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
    });
  }
  for (int run = 0; run < 200; ++run) {
    ASSERT_THAT(oneHour(), ElementsAre("10 timed out", "25 tick", "40 slept", "40 notified", "50 tick", "60 end"));
  }
  EXPECT_EQ(elapsed(), 200h);
}

void deadlock() {
  SimulatedClock::install();
  Mutex mutex;
  const std::lock_guard held(mutex);
  // The main thread holds the mutex and waits for a thread that needs it. Neither wait has a
  // deadline, so there is no later time to move to.
  Thread("card reader", [&] { mutex.lock(); }).join();
}

TEST(SimulatedClockDeathTest, ADeadlockNamesTheWaitingThreads) {
  // In this style the child process starts the test program afresh instead of going on from a
  // fork, which matters when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(deadlock(), "Deadlock.*(main.*card reader|card reader.*main)");
}

TEST_F(SimulatedClockTest, AThreadThatIsSlowInRealTimeCausesNoTimeOut) {
  Semaphore answered;
  const Thread slow("slow", [&] {
    // This sleep is in real time, so to the clock the thread is still at work and the wait of 1 ms
    // must not run out.
    std::this_thread::sleep_for(30ms);
    answered.release();
  });
  EXPECT_TRUE(answered.acquireWithin(1ms));
  EXPECT_EQ(elapsed(), 0s);
}

TEST_F(SimulatedClockTest, AnExchangeHoldsTheClockUntilItsServerFallsSilent) {
  SocketExchange exchange;
  exchange.setClientPort(4321);
  std::atomic<bool> isSilent = false;
  const std::jthread server([&] {
    std::this_thread::sleep_for(30ms);
    // Set before the clock is released, so the flag must be true once the main thread's sleep can
    // end.
    isSilent = true;
    SimulatedClock::setSilent(4321, true);
  });
  sleepFor(50s);
  EXPECT_TRUE(isSilent);
}

TEST_F(SimulatedClockTest, RunUntilSeesOtherThreadsWorkBeforeTimeMovesOn) {
  int polls = 0;
  const LoopThread poller("poller");
  poller.loop().postEvery(1s, [&] { ++polls; });
  // A second watcher must neither hide the news nor keep the clock from moving.
  const Thread watcher("watcher", [] { RunLoop::runUntil([] { return false; }, 5s); });

  EXPECT_TRUE(runUntil([&] { return polls == 3; }));
  EXPECT_EQ(elapsed(), 3s);
  // The 7 s run on to second 10, and the poll due at that very moment is included, which makes
  // ten.
  EXPECT_FALSE(runUntil([&] { return polls < 0; }, 7s));
  EXPECT_EQ(polls, 10);
}

TEST_F(SimulatedClockTest, TheCalendarFollowsTheClockAndCanBeSetAlone) {
  sleepFor(24h * 30);
  EXPECT_EQ(formatDate(wallTime(), "yyyy-MM-dd HH:mm:ss"), "2026-04-14 15:03:59");
  // Moves the calendar back to the epoch but leaves the elapsed time alone, so timers and waits
  // are not affected.
  SimulatedClock::setWallTime(WallTime{});
  EXPECT_EQ(wallTime(), WallTime{});
  EXPECT_EQ(elapsed(), 24h * 30);
}

}  // namespace
}  // namespace tessaro::platform

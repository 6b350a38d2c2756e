/*
 * Tests run loops, timers, wakeups, background work, operation queues, mutexes and threads. Most
 * tests use the simulated clock, on which hours cost no real time and the order of events is
 * exact; the last uses the real clock to look for lost signals. Many tests let tasks append
 * letters to a trace, where the letter x stands for work that must not run.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "sim/kit/fixture.h"
#include "tessaro/platform/threads/queues.h"
#include "tessaro/platform/threads/run_loop.h"
#include "tessaro/platform/threads/sync.h"

namespace tessaro::platform {
namespace {

using ThreadsTest = sim::SimulatedTest;
using RealThreadsTest = sim::RealClockTest;

// The task keeps a reference to the trace, so the trace must outlive the loop work that uses it.
Task appends(std::string& trace, char mark) {
  return [&trace, mark] { trace += mark; };
}

TEST_F(ThreadsTest, WorkRunsByDeadlineAndThenInPostingOrder) {
  std::string trace;
  const RunLoop loop = RunLoop::main();
  loop.postAfter(2s, appends(trace, 'e'));
  loop.postAfter(2s, appends(trace, 'f'));
  loop.postAfter(1s, appends(trace, 'd'));
  // Waiting for a task on the loop's own thread runs it at once, so 'a' comes first. The call with
  // no delay still queues behind 'b', which was posted earlier.
  loop.post([&] {
    loop.postAfter(0s, appends(trace, 'c'));
    loop.postAndWait(appends(trace, 'a'));
  });
  loop.post(appends(trace, 'b'));
  EXPECT_EQ(trace, "");
  runFor(2s);
  EXPECT_EQ(trace, "abcdef");
}

TEST_F(ThreadsTest, CancellingByOwnerStaysWithinOneLoop) {
  std::string trace;
  const LoopThread worker("worker");
  const RunLoop loop = RunLoop::main();
  loop.postAfter(1s, appends(trace, 'x'), {this, "answer"});
  loop.postAfter(2s, appends(trace, 'a'), {this, "send"});
  loop.postAfter(9s, appends(trace, 'x'), {this, "send"});
  worker.loop().postAfter(3s, appends(trace, 'b'), {this, "answer"});
  const Timer timer = loop.postEvery(4s, appends(trace, 'c'));
  worker.loop().postAfter(9s, [timer] { timer.cancel(); });
  ScopedTimer replaced;
  replaced = loop.postAfter(1s, appends(trace, 'x'));
  replaced = loop.postAfter(10s, appends(trace, 'd'));

  // Removes the "answer" at 1 s on this loop but not the worker's, which gives 'b' at 3 s. With
  // 'a' at 2 s and 'c' at 4 s, the trace is "abc" when the next cancel drops the remaining "send".
  // The timer has no owner and goes on to 8 s, is cancelled at 9 s from the worker, and 'd'
  // follows at 10 s.
  loop.cancel(this, "answer");
  runFor(5s);
  loop.cancel(this);
  EXPECT_TRUE(timer.isPending());
  runFor(1min);
  EXPECT_EQ(trace, "abccd");
  EXPECT_FALSE(timer.isPending());
}

TEST_F(ThreadsTest, ANestedRunServesOtherWorkButDoesNotEnterARepeatingCallAgain) {
  std::string trace;
  ScopedTimer slow;
  slow = RunLoop::main().postEvery(2s, [&] {
    trace += fmt::format("({}", elapsed() / 1s);
    // The nested run lasts from 2 s to 5 s: 'a' runs inside it at 3 s, and the repeat due at 4 s
    // is skipped. The call at 6 s nests until 9 s, so the outer run of 7 s returns late, with the
    // closing bracket written.
    RunLoop::runFor(3s);
    trace += ')';
  });
  RunLoop::main().postAfter(3s, appends(trace, 'a'));
  runFor(7s);
  EXPECT_EQ(trace, "(2a)(6)");
}

TEST_F(ThreadsTest, AStoppedLoopDropsItsWorkAndReleasesThoseWhoWait) {
  auto worker = std::make_unique<LoopThread>("worker");
  const RunLoop loop = worker->loop();
  loop.post([&] {
    sleepFor(1s);
    // The worker's thread destroys its own LoopThread while the main thread waits on a queued
    // task. That task is dropped and the wait released; the second wait finds the loop already
    // stopped and must return as well.
    worker.reset();
  });
  loop.postAndWait([] { ADD_FAILURE(); });
  loop.postAndWait([] { ADD_FAILURE(); });
  settle();
  EXPECT_EQ(worker, nullptr);
}

TEST_F(ThreadsTest, WakeupSignalsMergeAndEndWithTheWakeup) {
  int calls = 0;
  auto wakeup = std::make_unique<Wakeup>(RunLoop::main(), [&] { ++calls; });
  for (int round = 1; round <= 2; ++round) {
    wakeup->signal();
    wakeup->signal();
    settle();
    EXPECT_EQ(calls, round);
  }
  // The reset is queued ahead of the call that the signal asks for, so the handler must no longer
  // run.
  RunLoop::main().post([&] { wakeup.reset(); });
  wakeup->signal();
  settle();
  EXPECT_EQ(calls, 2);
}

TEST_F(ThreadsTest, BackgroundWorkNeverWaitsForOtherWork) {
  std::atomic<int> finished = 0;
  for (int i = 0; i < 100; ++i) {
    runInBackground([&] {
      sleepFor(1min);
      ++finished;
    });
  }
  // The sleeps overlap, so a hundred of them fit into one minute. A pool with fewer threads than
  // tasks would need several minutes.
  runFor(1min);
  EXPECT_EQ(finished, 100);
}

TEST_F(ThreadsTest, AnOperationQueueSuspendsCancelsAndWaits) {
  std::string trace;
  OperationQueue queue("queue");
  queue.setSuspended(true);
  queue.add([&] {
    sleepFor(1s);
    trace += 'a';
  });
  queue.add(appends(trace, 'x')).cancel();
  // A cancellable operation is still called after its cancellation and has to check for itself,
  // whereas the plain one above is skipped. Both count towards the size of 4 while the queue is
  // suspended.
  queue.addCancellable([&](const Operation& self) { trace += self.isCancelled() ? 'b' : 'x'; }).cancel();
  const Operation last = queue.add(appends(trace, 'c'));

  EXPECT_FALSE(last.waitUntilFinished(1min));
  EXPECT_EQ(queue.size(), 4U);
  queue.setSuspended(false);
  queue.waitUntilEmpty();
  EXPECT_EQ(trace, "abc");
  EXPECT_TRUE(last.isFinished());
}

TEST_F(ThreadsTest, AMutexHeldAcrossAWaitLetsTimePassAndServesWaitersInTurn) {
  std::string trace;
  RecursiveMutex mutex;
  const auto takeTurns = [&](char mark, Duration delay) {
    sleepFor(delay);
    for (int turn = 0; turn < 2; ++turn) {
      const std::lock_guard outer(mutex);
      const std::lock_guard inner(mutex);
      trace += mark;
      sleepFor(10s);
    }
  };
  Thread other("other", [&] { takeTurns('b', 1s); });
  // This thread holds the mutex from 0 to 10 s and from 20 to 30 s, the other from 10 to 20 s and
  // from 30 to 40 s. A release must hand over to the waiter, or this thread would take both its
  // turns in a row.
  takeTurns('a', 0s);
  EXPECT_FALSE(mutex.try_lock());
  other.join();
  EXPECT_EQ(trace, "abab");
  EXPECT_EQ(elapsed(), 40s);
}

TEST_F(ThreadsTest, AThreadThatCannotStartDoesNotHoldTheClock) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "The sanitizers' own allocations need the address space that this test takes away.";
#endif
  // Leaves the process room for small allocations but none for a thread's stack.
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &original), 0);
  rlimit tight = original;
  // The first number in statm is the size of the address space in pages, while the limit is in
  // bytes. The 4 MiB on top are the room left for small allocations.
  tight.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (4U << 20U);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  bool failed = false;
  try {
    const Thread never("never", [] {});
  } catch (const std::system_error&) {
    failed = true;
  }
  // The limit is lifted before the result is checked, because a failed assertion leaves the test
  // and would keep the process short of memory.
  ASSERT_EQ(setrlimit(RLIMIT_AS, &original), 0);
  ASSERT_TRUE(failed);

  // If the thread that failed to start still counted as running, simulated time would wait for it
  // and this sleep would not end.
  sleepFor(1min);
  EXPECT_EQ(elapsed(), 1min);
}

TEST_F(RealThreadsTest, NoPostOrWakeupIsLostAndNoWaitEndsEarly) {
  constexpr int kRounds = 2000;
  int posts = 0;
  Semaphore woken;
  Wakeup wakeup(RunLoop::main(), [&] { woken.release(); });
  // Each round needs both the wakeup and the post to arrive, so one lost signal stalls the thread
  // and the count stops short of 2000.
  const Thread poster("poster", [&] {
    for (int i = 0; i < kRounds; ++i) {
      wakeup.signal();
      woken.acquire();
      RunLoop::main().postAndWait([&] { ++posts; });
    }
  });
  EXPECT_TRUE(runUntil([&] { return posts == kRounds; }, 150s));

  const Instant start = now();
  // Each release was matched by an acquire, so the semaphore is empty and the wait has to run its
  // full 20 ms.
  EXPECT_FALSE(woken.acquireWithin(20ms));
  EXPECT_GE(now() - start, 20ms);
}

}  // namespace
}  // namespace tessaro::platform

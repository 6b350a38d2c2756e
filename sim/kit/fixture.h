// The fixtures that tests start from. Only tests include this.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "sim/kit/oracle.h"
#include "sim/kit/sandbox.h"
#include "tessaro/platform/threads/run_loop.h"
#include "tessaro/platform/time/date.h"
#include "tessaro/platform/time/simulated_clock.h"

namespace tessaro::sim {

/// Fresh folders and a captured console, which is shown if the test fails. For peers that are outside programs or
/// raw sockets; every other test uses `SimulatedTest`.
class RealClockTest : public ::testing::Test {
 protected:
  ~RealClockTest() override {
    if (HasFailure()) std::cerr << "Console:\n" << console.text();
  }

  /// Pumps the main loop until `done()` holds; false if `limit` passed first.
  [[nodiscard]] static bool runUntil(const std::function<bool()>& done, platform::Duration limit = 60s) {
    return platform::RunLoop::runUntil(done, limit);
  }

  static void runFor(platform::Duration duration) { platform::RunLoop::runFor(duration); }

  Sandbox sandbox;
  ConsoleCapture console;
};

/// The same under the simulated clock, which starts at 2026-03-15 15:03:59 with UTC as the local zone.
class SimulatedTest : public RealClockTest {
 protected:
  SimulatedTest() {
    platform::SimulatedClock::install(*platform::toWallTime({2026, 3, 15, 15, 3, 59}, platform::Zone::utc));
    platform::setLocalTimeZone(0min);
    start_ = platform::now();
  }

  /// Lets everything happen that needs no time to pass.
  static void settle() { runFor(0s); }

  /// Simulated time since the test began.
  platform::Duration elapsed() const { return platform::now() - start_; }

 private:
  platform::Instant start_;
};

}  // namespace tessaro::sim

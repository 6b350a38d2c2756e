/*
 * Passes calls on to the active scheduler; without one, the calls about exchanges and silence do
 * nothing, while setting the calendar throws.
 */
#include "tessaro/platform/time/simulated_clock.h"

#include "tessaro/core/error.h"
#include "tessaro/platform/time/scheduler.h"

namespace tessaro::platform {

void SimulatedClock::install(WallTime start) {
  // Has to come first, since `setWallTime` throws without a scheduler. A repeated install keeps
  // the running clock but sets the calendar again.
  Scheduler::install();
  setWallTime(start);
}

bool SimulatedClock::isInstalled() { return Scheduler::active() != nullptr; }

void SimulatedClock::setWallTime(WallTime time) {
  if (!isInstalled()) throw Exception{"ClockException", "Only the simulated clock can be set"};
  Scheduler::active()->setWallTime(time);
}

void SimulatedClock::setSilent(std::uint16_t clientPort, bool silent) {
  if (auto* scheduler = Scheduler::active()) scheduler->setSilent(clientPort, silent);
}

SocketExchange::SocketExchange() {
  // The object's address is its key in the scheduler until the destructor removes it.
  if (auto* scheduler = Scheduler::active()) scheduler->beginExchange(this);
}

SocketExchange::~SocketExchange() {
  if (auto* scheduler = Scheduler::active()) scheduler->endExchange(this);
}

void SocketExchange::setClientPort(std::uint16_t port) {
  if (auto* scheduler = Scheduler::active()) scheduler->setClientPort(this, port);
}

}  // namespace tessaro::platform

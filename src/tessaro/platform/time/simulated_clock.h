// A clock that jumps instead of ticking, so that long waits cost no time and a slow machine changes no outcome.
#pragma once

#include <cstdint>

#include "tessaro/platform/time/clock.h"

namespace tessaro::platform {

/// The simulated clock counts the threads that are running: the one that installed it and every one that the
/// platform starts. Only when all of them are blocked in platform waits, and no `SocketExchange` is under way, does
/// it move to the earliest deadline and end that one wait. Equal deadlines end in the order in which the waits
/// began. If no wait has a deadline, it names the waiting threads on the standard error stream and aborts.
namespace SimulatedClock {

/// Replaces the real clock for the rest of the process. Call it before anything else starts a thread or a timer.
void install(WallTime start = wallTime());
bool isInstalled();

/// Moves the calendar, as a user who sets the date would. Deadlines are not affected.
void setWallTime(WallTime time);

/// A server says that it will not, or will again, answer the exchange whose client uses `clientPort`. While it is
/// silent the exchange does not hold the clock.
void setSilent(std::uint16_t clientPort, bool silent);

}  // namespace SimulatedClock

/// Holds the simulated clock still while it lives, for work that the clock cannot see: bytes under way on a socket.
/// Hand the outcome to a platform wait or loop before destroying it. Under the real clock it does nothing.
class SocketExchange {
 public:
  SocketExchange();
  ~SocketExchange();
  SocketExchange(const SocketExchange&) = delete;
  SocketExchange& operator=(const SocketExchange&) = delete;

  /// Names the exchange for `SimulatedClock::setSilent`. Call it before sending on each new connection.
  void setClientPort(std::uint16_t port);
};

}  // namespace tessaro::platform

// The simulated clock's bookkeeping. Only the platform's own waits and threads use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "tessaro/platform/time/event.h"

namespace tessaro::platform {

class SocketExchange;

/// Knows who is running and who waits until when. One mutex guards everything but the two times.
class Scheduler {
 public:
  enum class Wake { signalled, timedOut, allQuiet };

  /// Null under the real clock.
  static Scheduler* active();
  /// Starts the simulated clock, with the calling thread as its first.
  static void install();

  Instant now() const { return now_; }
  WallTime wallTime() const;
  void setWallTime(WallTime time);

  void signal(Event& event);
  /// False if the deadline came first.
  bool wait(Event& event, Instant deadline);
  /// A wait that also ends, before time moves on, when everything is blocked and something has run since the caller
  /// was last told so. `callerHasRun` says whether the caller itself did anything but look in between.
  Wake watch(Event& event, Instant deadline, bool callerHasRun);

  /// A new thread counts from before it exists: its creator calls the first, and the thread the other two.
  void expectThread();
  static void enterThread();
  void leaveThread();
  /// Undoes `expectThread` for a thread that could not be started.
  void forgetThread();

  void beginExchange(const SocketExchange* exchange);
  void setClientPort(const SocketExchange* exchange, std::uint16_t port);
  void setSilent(std::uint16_t clientPort, bool silent);
  void endExchange(const SocketExchange* exchange);

 private:
  struct Sleeper;
  struct Exchange {
    std::uint16_t clientPort = 0;
    bool isSilent = false;
  };

  Wake block(Sleeper& sleeper, std::unique_lock<std::mutex>& lock);
  void wake(Sleeper& sleeper, Wake reason);
  void noteProgress();
  void advanceWhileIdle();
  bool isIdle() const;
  [[noreturn]] void reportDeadlock() const;

  std::atomic<Instant> now_;
  /// The wall time at instant zero.
  std::atomic<WallTime> wallOrigin_;

  std::mutex mutex_;
  int running_ = 1;
  /// Goes up whenever something may have changed what a watcher is looking for.
  std::uint64_t progress_ = 1;
  /// In the order in which their waits began.
  std::vector<Sleeper*> sleepers_;
  std::map<const SocketExchange*, Exchange> exchanges_;
};

}  // namespace tessaro::platform

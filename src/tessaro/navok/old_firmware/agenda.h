// The engine's delayed calls, on whichever thread each of them waits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::navok::old_firmware {

/// At most one call of each name is pending.
enum class Call {
  send,
  resend,
  acknowledge,
  checkTimeout,
  sendOnlineResultAgain,
  backgroundStop,
  quietBackgroundStop,
  // Reports.
  refusedAmount,
  waitingForCard,
  checkCardResult,
  requestAmount,
  requestTerminalTime,
  requestApplication,
  requestPin,
  requestVerifyId,
  requestFinalConfirm,
  requestConnectivity,
  requestOnline,
  transactionResult,
  deviceHere,
  deviceInfo,
  ksn,
  encryptedData,
};

/// Guarded by the stack's lock. A cancelled call never runs, even if its thread is already waiting for that lock.
class Agenda {
 public:
  /// Makes a task take the lock, and do nothing once the agenda's owner is gone.
  using Guard = std::function<platform::Task(platform::Task)>;

  explicit Agenda(Guard guard) : guard_(std::move(guard)) {}

  /// Replaces a pending call of that name.
  void schedule(Call call, const platform::RunLoop& loop, platform::Duration delay, platform::Task work);
  /// For the loop's next turn. Only `cancelAll` stops it.
  void post(const platform::RunLoop& loop, platform::Task work);

  void cancel(Call call);
  void cancelOnThisThread(Call call);
  void cancelAllOnThisThread();
  void cancelAll();

 private:
  struct Pending {
    platform::RunLoop loop;
    platform::Timer timer;
    std::uint64_t serial;
  };

  Guard guard_;
  std::map<Call, Pending> pending_;
  std::uint64_t lastSerial_ = 0;
  std::uint64_t lastCancelledSerial_ = 0;
};

}  // namespace tessaro::navok::old_firmware

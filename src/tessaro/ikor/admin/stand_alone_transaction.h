// A payment that the terminal runs by itself. Its result is the reply, or follows a reply of "still in progress".
#pragma once

#include <atomic>

#include "tessaro/ikor/admin/command.h"
#include "tessaro/ikor/admin/records.h"

namespace tessaro::ikor {

/// Every decision about what to wait for is taken on the communication thread, before the next frame is read.
class StandAloneTransaction {
 public:
  explicit StandAloneTransaction(CommandPort port);

  void start(const ICDoTransactionRequest& request, ByteView data, std::uint64_t applicationNumber);
  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  void onReply(const Message& message);
  void onLateResult(const Message& message);
  void onUnawaitedResult(const Message& message);
  void process(const Message& message);

  const CommandPort port_;
  std::atomic<std::chrono::milliseconds> timeout_{60s};
  Guarded<Messenger::RequestId> latestRequest_;
  /// A wait has ended without a result, which the terminal may yet send. Belongs to the communication thread.
  bool isResultOverdue_ = false;
};

}  // namespace tessaro::ikor

// The two threads that all channels share.
#pragma once

#include <atomic>

#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::ikor {

/// Opens and closes sessions, and serves every stream event, received frame and reply timer.
/// Nothing that runs here may wait for a reply.
class ICCommunicationThread {
 public:
  /// Starts the thread on first use. The object lasts as long as the process.
  static ICCommunicationThread& sharedCommunicationThread();

  const platform::RunLoop& runloop() const { return thread_.loop(); }
  bool shallRun() const { return shallRun_; }
  /// False ends the thread for good; the next use starts another. Open channels do not move over to it.
  void setShallRun(bool shallRun);

 private:
  ICCommunicationThread() = default;

  std::atomic<bool> shallRun_{true};
  platform::LoopThread thread_{"ICCommunicationThread"};
};

/// Writes the frames of all framed channels, one after the other.
class ICSerialWriteDataThread {
 public:
  static ICSerialWriteDataThread& sharedSerialWriteDataThread();

  const platform::RunLoop& runloop() const { return thread_.loop(); }

 private:
  ICSerialWriteDataThread() = default;

  platform::LoopThread thread_{"ICSerialWriteDataThread"};
};

platform::RunLoop communicationRunLoop();

}  // namespace tessaro::ikor

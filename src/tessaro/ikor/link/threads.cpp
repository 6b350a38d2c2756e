/*
 * Creates the shared communication and write threads on first use and keeps them for the life of
 * the process.
 */
#include "tessaro/ikor/link/threads.h"

#include <vector>

#include "tessaro/core/guarded.h"

namespace tessaro::ikor {

ICCommunicationThread& ICCommunicationThread::sharedCommunicationThread() {
  // Ended threads are kept, since callers may still refer to them.
  static auto& started = *new Guarded<std::vector<ICCommunicationThread*>>;
  // Checking and starting happen in one guarded step, so simultaneous callers get the same thread.
  return *started.with([](auto& threads) {
    if (threads.empty() || !threads.back()->shallRun()) threads.push_back(new ICCommunicationThread);
    return threads.back();
  });
}

void ICCommunicationThread::setShallRun(bool shallRun) {
  // The exchange lets only the first call with false post the stop; true changes nothing.
  if (!shallRun && shallRun_.exchange(false)) runloop().post([this] { thread_.stop(); });
}

ICSerialWriteDataThread& ICSerialWriteDataThread::sharedSerialWriteDataThread() {
  static auto& thread = *new ICSerialWriteDataThread;
  return thread;
}

platform::RunLoop communicationRunLoop() { return ICCommunicationThread::sharedCommunicationThread().runloop(); }

}  // namespace tessaro::ikor

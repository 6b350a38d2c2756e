// Sends the stored requests in the background.
#pragma once

#include <chrono>
#include <memory>

namespace tessaro::derarevi {

/// Any thread may use it. Its own thread is never waited for.
class OfflineManager {
 public:
  /// The first run comes after `base`. Later ones wait `base`, doubled up to `upper` while the gateway is silent, and
  /// up to `random` more.
  OfflineManager(std::chrono::seconds base, std::chrono::seconds upper, std::chrono::seconds random);
  OfflineManager(const OfflineManager&) = delete;
  OfflineManager& operator=(const OfflineManager&) = delete;
  ~OfflineManager() { dispose(); }

  /// One run, now, on the calling thread, unless another is under way. False if the gateway was silent.
  bool processOfflineRecords();
  /// No send begins after this.
  void dispose();

 private:
  struct Schedule;
  std::shared_ptr<Schedule> schedule_;
};

}  // namespace tessaro::derarevi

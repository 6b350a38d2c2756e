// Learning that a file descriptor is ready, without a thread for each. For the platform's own use.
#pragma once

#include <cstdint>

#include "tessaro/platform/threads/thread.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::platform {

struct Readiness {
  bool input = false;
  bool output = false;
};

/// Calls `ready` once for each `arm`, on the process's polling thread, which the simulated clock does not count.
/// Destroy the watch before closing the descriptor. A call that has begun is not waited for.
class DescriptorWatch {
 public:
  DescriptorWatch(int descriptor, Task ready);
  DescriptorWatch(const DescriptorWatch&) = delete;
  DescriptorWatch& operator=(const DescriptorWatch&) = delete;
  ~DescriptorWatch();

  /// A hang-up or an error always counts as ready.
  void arm(Readiness wanted);

 private:
  int descriptor_;
  std::uint64_t id_;
  bool registered_ = false;
};

/// Whether the descriptor is ready, has hung up or has failed.
bool isReady(int descriptor, Readiness wanted);
/// The same, as a platform wait.
bool waitUntilReady(int descriptor, Readiness wanted, Instant deadline);

}  // namespace tessaro::platform

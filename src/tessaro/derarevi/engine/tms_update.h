// An update from terminal management: the status exchange, then the configuration exchange.
#pragma once

#include <functional>
#include <memory>

#include "tessaro/core/error.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::derarevi {

/// Called on the update's worker. The library is idle by then.
class TmsUpdateDelegate {
 public:
  virtual ~TmsUpdateDelegate() = default;
  virtual void updateFailed(std::int64_t errorCode) = 0;
  /// With the server's time in the last exchange, if there was one.
  virtual void updateFinished(std::optional<platform::WallTime> serverTime) = 0;
};

namespace tms_update {

bool isRequired();
bool isForcedUpdateRecommended();

struct Request {
  std::string applicationIdentifier;
  bool force = false;
  bool full = false;
  /// Called once a new configuration is saved, before the library is idle again.
  std::function<void()> configurationChanged;
  std::shared_ptr<TmsUpdateDelegate> delegate;
};

[[nodiscard]] Result<> start(Request request);

}  // namespace tms_update

}  // namespace tessaro::derarevi

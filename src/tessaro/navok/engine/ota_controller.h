// The application's firmware updater, as the engine sees it.
#pragma once

#include "tessaro/core/value.h"

namespace tessaro::navok {

/// Called without the engine's lock, on the thread that caused the call; that is not always the main thread.
class OTAController {
 public:
  virtual ~OTAController() = default;

  /// "isTlvCommandFormat" with either "deviceInfoDict" or "otaDict_EmvDevice" (tag to value, both hexadecimal).
  virtual void receiveOTAResponse(const Value& /*response*/) {}
  /// The link to the reader is lost.
  virtual void forceStop() {}
};

}  // namespace tessaro::navok

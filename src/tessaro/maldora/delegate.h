// What the Maldora library tells the application.
#pragma once

#include "tessaro/core/value.h"

namespace tessaro::maldora {

/// Every callback arrives on the main thread, with no lock held.
class VorirerDelegate {
 public:
  virtual ~VorirerDelegate() = default;

  /// A map of texts, whose "ErrorCode" is "0" on success. The PIN pad may still be busy.
  virtual void receiptReady(const Value& receipt) = 0;
  virtual void terminalBecameReady() = 0;
  virtual void terminalBecameBusy() = 0;

  virtual void rezariDidConnect() {}
  /// A transaction that was running gives no receipt, because its outcome is unknown.
  virtual void rezariDidDisconnect() {}
};

}  // namespace tessaro::maldora

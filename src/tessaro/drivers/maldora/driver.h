// Sets up a Maldora terminal from a configuration. The facade has no mode for it.
#pragma once

#include <memory>

#include "tessaro/maldora/terminal.h"
#include "tessaro/services/delegate.h"

namespace tessaro::maldora {

/// It passes nothing on: receipts and signals end here. An application that wants them uses `TerminaliOS` itself.
class MaldoraDriver : public VorirerDelegate {
 public:
  /// Reads "StoreID", "APIToken", "ECR" and "ServerURL", and allows tips.
  static std::shared_ptr<MaldoraDriver> initwith(const Value& configuration);

  void receiptReady(const Value& /*receipt*/) override {}
  void terminalBecameReady() override {}
  void terminalBecameBusy() override {}

  std::shared_ptr<TerminaliOS> terminal;
  // Kept for the application. The driver neither sets nor reads them.
  std::weak_ptr<TessaroDelegate> MalDelgate;
  Value driverDict;

 private:
  MaldoraDriver() = default;
};

}  // namespace tessaro::maldora

// What the Eclipse tells its owner.
#pragma once

#include "tessaro/corvaflint/readers/card_reader.h"
#include "tessaro/navok/engine/capk.h"

namespace tessaro::corvaflint {

/// Called on the main loop.
class EclipseDelegate {
 public:
  virtual ~EclipseDelegate() = default;

  virtual void eclipseDisconnected() = 0;
  virtual void eclipseCard(const CardPointer& card, const std::optional<Error>& error) = 0;
  virtual void eclipseEMVRequestAmount() = 0;
  virtual void eclipseEMVSelectAID(const std::vector<std::string>& applications) = 0;
  virtual void eclipseEMVCard(const Value& summary) = 0;
  virtual void eclipseTransactionResult(const CFTEMVTransaction& transaction) = 0;
  virtual void eclipseEMVCardRemoved() = 0;
  virtual void eclipseEMVCardDipped() = 0;

  /// The presence check has been answered, whichever way.
  virtual void readerAttached() {}
  virtual void eclipseConnected(bool /*isConnected*/, const std::optional<Error>& /*error*/) {}
  virtual void eclipseSerialNumber(const std::optional<std::string>& /*ksn*/) {}
  virtual void eclipseSwipeTimeout() {}
  virtual void eclipseBatteryLow() {}
  virtual void eclipseEMVDisplayMessage(CFTEMVMessage /*message*/) {}
  virtual void eclipseUpdateReaderState(ReaderState /*state*/) {}
  virtual void eclipseCAPKList(const std::vector<navok::CAPK>& /*keys*/) {}
  virtual void eclipseEMVTransactionVaultID(const std::string& /*vaultID*/) {}
};

}  // namespace tessaro::corvaflint

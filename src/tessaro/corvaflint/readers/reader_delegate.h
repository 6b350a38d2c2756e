// What `CFTReader` tells its client.
#pragma once

#include "tessaro/corvaflint/readers/card_reader.h"

namespace tessaro::corvaflint {

/// Called on the main loop. Every callback is optional; one that is left out is logged as unhandled.
class CFTReaderDelegate {
 public:
  virtual ~CFTReaderDelegate() = default;

  /// At most once for a chip transaction: a charge if it is approved, and otherwise an error.
  virtual void emvTransactionResult(const std::optional<CFTCharge>& /*charge*/, bool /*requiresSignature*/,
                                    const std::optional<Error>& /*error*/) {
    ignore();
  }
  /// Answer with `emvSelectApplication`.
  virtual void emvApplicationSelection(const std::vector<std::string>& /*applications*/) { ignore(); }
  virtual void emvMessage(CFTEMVMessage /*message*/) { ignore(); }
  /// "last4", "cardType", "entryMethod" and, from the Eclipse, "first6". Answer with `emvProcessTransaction`.
  virtual void emvCardResponse(const Value& /*card*/) { ignore(); }
  virtual void emvErrorResponse(const Error& /*error*/) { ignore(); }
  /// Answer with `emvTransactionAmount`.
  virtual void emvAmountRequested() { ignore(); }
  virtual void readerBatteryLow() { ignore(); }
  virtual void emvCardDipped() { ignore(); }
  virtual void emvCardRemoved() { ignore(); }
  virtual void emvTransactionVaultID(const std::string& /*vaultID*/) { ignore(); }
  /// A swipe, also one during a chip transaction. The card is the client's to charge.
  virtual void readerCardResponse(const CardPointer& /*card*/, const std::optional<Error>& /*error*/) { ignore(); }
  /// Something in the jack is being probed.
  virtual void readerIsAttached() { ignore(); }
  virtual void readerIsUpdating() { ignore(); }
  virtual void readerIsConnected(bool /*isConnected*/, const std::optional<Error>& /*error*/) { ignore(); }
  virtual void readerSwipeDetected() { ignore(); }
  /// Only for the audio jack.
  virtual void readerIsDisconnected() { ignore(); }
  virtual void readerNotDetected() { ignore(); }

  // No reader raises these.
  virtual void readerIsConnecting() {}
  virtual void readerSwipeDidCancel() {}
  virtual void callback(const Value& /*object*/) {}

 private:
  friend class ReaderRelay;

  void ignore() { wasIgnored_ = true; }

  bool wasIgnored_ = false;
};

}  // namespace tessaro::corvaflint

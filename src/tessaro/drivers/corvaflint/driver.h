// The facade's driver for the CorvaFlint gateway and its audio-jack readers.
#pragma once

#include <atomic>
#include <memory>

#include "tessaro/corvaflint/readers/reader_delegate.h"
#include "tessaro/services/protocol.h"

namespace tessaro::corvaflint {

class CFTReader;

/// Its state belongs to the main loop: a call from another thread goes there and waits, and every callback comes from
/// there. Requests name their "amount" in minor units, and a charge by the "reference" that was its "AuthCode".
class CorvaFlintDriver final : public TessaroProtocol,
                               public CFTReaderDelegate,
                               public std::enable_shared_from_this<CorvaFlintDriver> {
 public:
  /// The process's one driver. Only the first call's configuration, token and server count, since the reader and the
  /// session are the process's; the latest call's delegate is the one told from then on.
  static std::shared_ptr<TessaroProtocol> initwith(const DriverSetup& setup);
  explicit CorvaFlintDriver(DriverSetup setup) : setup_(std::move(setup)), delegate_(setup_.delegate) {}

  /// Ends in a successful `initialisCompleted` even if the gateway cannot be reached; every sale is then swiped.
  /// A later call only gives that callback again.
  void start() override;

  std::optional<std::vector<std::string>> getPinPads() override;
  [[nodiscard]] Result<> selectPinPad(const std::string& name) override;
  [[nodiscard]] Result<> connectPinPad() override;
  [[nodiscard]] Result<> TMSupdate() override;

  [[nodiscard]] Result<> processSale(const Value& transaction) override;
  /// Always swiped.
  [[nodiscard]] Result<> processAuthorization(const Value& transaction) override;
  [[nodiscard]] Result<> processCapture(const Value& transaction) override;
  /// Voids the whole charge, whatever the "amount", and reports "NOTVoided" and "Refunded".
  [[nodiscard]] Result<> processReturn(const Value& transaction) override;
  /// Does nothing at all, and no callback follows.
  [[nodiscard]] Result<> processVoid(const Value& /*transaction*/) override { return {}; }

  void terminateTransaction() override;
  void cardinfoConfirmed(bool confirmed) override;
  void applicationSelected(std::int64_t index) override;
  // This gateway asks for neither.
  void signatureVerified(bool /*verified*/) override {}
  void phoneReferral(bool /*approved*/, const std::optional<std::string>& /*authcode*/) override {}

 private:
  enum class PinPad { detached = 1, attached = 2, selected = 3, connected = 4 };
  /// What a swiped card is for.
  enum class Mode { none = 0, sale = 1, authorisation = 3 };
  using Completion = void (TessaroDelegate::*)(const Value&);

  void readerIsAttached() override;
  void readerIsConnected(bool isConnected, const std::optional<Error>& error) override;
  void readerIsDisconnected() override;
  void readerCardResponse(const CardPointer& card, const std::optional<Error>& error) override;
  void emvTransactionResult(const std::optional<CFTCharge>& charge, bool requiresSignature,
                            const std::optional<Error>& error) override;
  void emvApplicationSelection(const std::vector<std::string>& applications) override;
  void emvCardResponse(const Value& card) override;
  void emvMessage(CFTEMVMessage message) override;
  void emvErrorResponse(const Error& error) override;
  void emvAmountRequested() override {}
  void emvCardDipped() override {}
  void emvCardRemoved() override {}
  void emvTransactionVaultID(const std::string& /*vaultID*/) override {}
  void readerBatteryLow() override {}
  void readerIsUpdating() override {}
  void readerSwipeDetected() override {}
  void readerNotDetected() override {}

  static Completion completionFor(Mode mode);
  [[nodiscard]] Result<> askForCard(Mode mode, const Value& transaction);
  void chargeSwipedCard(Mode mode, CFTCard& card);
  void succeed(Completion completion, const Value& result) const;
  FailureHandler failing(Completion completion) const;
  template <typename Method, typename... Arguments>
  void tell(Method method, const Arguments&... arguments) const;

  const DriverSetup setup_;
  /// The application of the latest start-up.
  std::weak_ptr<TessaroDelegate> delegate_;
  /// Null until `start`.
  std::shared_ptr<CFTReader> reader_;
  /// Read from any thread.
  std::atomic<PinPad> pinPad_{PinPad::detached};
  Mode transmode_ = Mode::none;
  /// Of the sale or authorisation in progress, in major units.
  Decimal amount_;
  Value emvCardinfo_;
};

}  // namespace tessaro::corvaflint

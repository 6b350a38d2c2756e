// The facade's driver for the gateway "dodivaduda", on top of DeraRevi Mobile.
#pragma once

#include "tessaro/derarevi/engine/derarevi_mobile.h"
#include "tessaro/services/https_control.h"
#include "tessaro/services/protocol.h"

namespace tessaro::derarevi {

/// Any thread may use it. It calls the application on whichever thread the library has called it.
class DeraReviDriver final : public HTTPSDelgate,
                             public DeraReviMobileInitialisationDelegate,
                             public PinPadConnectionDelegate,
                             public TmsUpdateDelegate,
                             public PinPadCheckDelegate,
                             public DeraReviMobileDelegate,
                             public TessaroProtocol,
                             public std::enable_shared_from_this<DeraReviDriver> {
 public:
  /// The key of the library's store. It has no built-in value: set it before making the facade.
  static void setDatabasePassword(std::string password);
  static std::shared_ptr<TessaroProtocol> initwith(const DriverSetup& setup);
  explicit DeraReviDriver(DriverSetup setup) : setup_(std::move(setup)) {}

  // ---- Set-up, PIN pads and terminal management (driver.cpp).

  void start() override;
  std::optional<std::vector<std::string>> getPinPads() override;
  Result<> selectPinPad(const std::string& name) override;
  /// While a check is due this ends in `TMSupdateComplete`, and the application must connect again.
  Result<> connectPinPad() override;
  Result<> TMSupdate() override;

  void newPasswordRequired() override { answerPassword(true); }
  void passwordRequiredNumberOfRemainingAttempts(std::uint64_t attempts) override { answerPassword(attempts > 1); }
  void cemInitialisationCompleted(bool success, const std::optional<Error>& error) override;
  void connected(bool, const std::optional<Error>&) override {}
  void updatingConfiguration() override {}
  void initialisationCompleted(bool success, const std::optional<Error>& error) override;
  void rebootingDevice(bool) override {}
  void disconnected() override { tell(&TessaroDelegate::Pinpaddisattached); }
  void checkCompleted(bool success, const std::optional<Error>& error) override;
  void updateFinished(std::optional<platform::WallTime> serverTime) override;
  void updateFailed(std::int64_t errorCode) override;

  // ---- Transactions (transactions.cpp).

  Result<> processSale(const Value& transaction) override;
  Result<> processReturn(const Value& transaction) override;
  /// A refund that is linked to the sale.
  Result<> processVoid(const Value& transaction) override;
  void signatureVerified(bool verified) override;
  void phoneReferral(bool approved, const std::optional<std::string>& authcode) override;

  void standaloneTransactionCompleted(const std::optional<StandaloneTransactionResult>& result,
                                      const Errors& errors) override;
  void refundCompleted(const std::optional<TransactionResult>& result, const Errors& errors) override;
  void cashTransactionCompleted(const std::optional<TransactionResult>& result, const Errors& errors) override;
  void chequeTransactionCompleted(const std::optional<TransactionResult>& result, const Errors& errors) override {
    cashTransactionCompleted(result, errors);
  }
  void processUpdated(ProcessUpdate update) override;
  void verifySignature(bool notifyResult, bool, bool, const ReceiptData&) override;
  void voiceReferral(bool notifyResult, const std::string& phoneNumber, bool) override {
    tell(&TessaroDelegate::voiceReferral, notifyResult, phoneNumber);
  }
  void HttpOpteraionComplete(const std::optional<std::string>& reply, const std::optional<Error>& error) override;

  // ---- What this gateway's mode does not offer, and what it never asks the library for.

  Result<> processAuthorization(const Value&) override { return {}; }
  Result<> processCapture(const Value&) override { return {}; }
  void terminateTransaction() override {}
  void cardinfoConfirmed(bool) override {}
  void applicationSelected(std::int64_t) override {}

  void verifyIdOperatorPinRequired(bool) override {}
  void forceAcceptanceOperatorPinRequired(bool) override {}
  void deferredAuthorizationOperatorPinRequired(bool, bool) override {}
  void confirmPartialApprovalAmountPartiallyApproved(const std::string&, bool) override {}
  void testCheckComplete(bool, const Errors&) override {}
  void cardDetails(const OptionalText&, const OptionalText&, const OptionalText&, bool, const Errors&) override {}
  void closeTransactionCompleted(bool, const std::string&, const Errors&) override {}

 private:
  template <typename Callback, typename... Arguments>
  void tell(Callback callback, const Arguments&... arguments) const {
    if (const auto application = setup_.delegate.lock()) std::invoke(callback, *application, arguments...);
  }

  void answerPassword(bool isSafe);
  Result<> setProperty(bool inProduction) const;
  Result<> checkPinPad();

  /// The shared instance, with this as its delegate.
  std::shared_ptr<DeraReviMobile> library();
  std::string operatorPin() const;
  void deliverAndReport(void (TessaroDelegate::*completion)(const Value&), const Value& result);

  const DriverSetup setup_;
  std::atomic<bool> hasAnsweredPassword_{false};
  std::atomic<bool> isSetUp_{false};
};

}  // namespace tessaro::derarevi

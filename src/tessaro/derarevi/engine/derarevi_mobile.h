// The DeraRevi Mobile library: initialise it, update it, connect a PIN pad and take payments.
#pragma once

#include <atomic>

#include "tessaro/derarevi/engine/pad_connection.h"
#include "tessaro/derarevi/engine/receipt_delivery.h"
#include "tessaro/derarevi/engine/tms_update.h"
#include "tessaro/derarevi/model/library_status.h"

namespace tessaro::derarevi {

inline constexpr std::string_view InvalidInstanceMessage =
    "Instance invalid, obtain a new reference to the shared instance.";

/// Called on a worker, with no lock held.
class DeraReviMobileInitialisationDelegate {
 public:
  virtual ~DeraReviMobileInitialisationDelegate() = default;
  // Answer either with `setPassword`. A wrong password on the last attempt deletes the store.
  virtual void newPasswordRequired() = 0;
  virtual void passwordRequiredNumberOfRemainingAttempts(std::uint64_t attempts) = 0;
  virtual void cemInitialisationCompleted(bool success, const std::optional<Error>& error) = 0;
};

/// Any thread may use it, also from inside a callback. An error that an operation returns is a refusal: no callback
/// follows. Amounts are whole minor units.
///
/// A configuration update replaces the shared instance. The old one, like a disposed one, then throws
/// `InvalidInstanceMessage` from every operation that is not marked "also when stale".
class DeraReviMobile {
 public:
  using InitialisationDelegate = std::weak_ptr<DeraReviMobileInitialisationDelegate>;

  // ---- Life cycle (lifecycle.cpp).

  /// Silent if the library is initialised, or is busy with an earlier call of these two.
  static void initialise(InitialisationDelegate delegate, OptionalTextView applicationIdentifier);
  static void setPassword(std::string password);
  static bool isInitialised();
  /// Throws `CEMInitialisationException` if there is none.
  static std::shared_ptr<DeraReviMobile> sharedInstance();
  [[nodiscard]] static Result<> dispose();
  /// Deletes the store, unsent sales and all, and starts afresh.
  [[nodiscard]] static Result<> reset(InitialisationDelegate delegate, OptionalTextView applicationIdentifier);
  /// Also when stale.
  [[nodiscard]] bool changePassword(std::string_view password) const;
  bool isDirty() const { return isDirty_; }

  void setDelegate(std::weak_ptr<DeraReviMobileDelegate> delegate) const;
  /// Also when stale.
  void addCallback(DelegateCallback callback) const;

  // ---- Terminal management; all three also when stale.

  bool isUpdateRequired() const { return tms_update::isRequired(); }
  bool isForcedUpdateRecommended() const { return tms_update::isForcedUpdateRecommended(); }
  [[nodiscard]] Result<> updateFromTms(std::shared_ptr<TmsUpdateDelegate> delegate, bool force, bool full) const;

  // ---- The PIN pad.

  /// Throws if the host has no accessory picker.
  void pairWithPinPad(std::shared_ptr<PinPadPairingDelegate> delegate) const;
  /// Also when stale, as is the next.
  std::vector<std::string> pairedAndConnectedPinPads() const { return pad_connection::pairedAndConnectedPinPads(); }
  bool isPinPadCheckRequired() const;
  bool isPinPadPairedAndConnected() const;
  bool isPinPadConnected() const;
  [[nodiscard]] Result<> pinPadCheck(std::shared_ptr<PinPadCheckDelegate> delegate) const;
  [[nodiscard]] Result<> connectToPinPad(std::weak_ptr<PinPadConnectionDelegate> delegate) const;
  /// Both block until the pad has answered.
  [[nodiscard]] Result<> displayText(std::string_view text, std::chrono::seconds time) const;
  [[nodiscard]] Result<> clearText() const;
  void registerForBluetoothStateUpdates(std::weak_ptr<BluetoothStateUpdateDelegate> delegate) const;

  // ---- Cards. A wrong operator PIN blocks for three seconds, here and below.

  [[nodiscard]] Result<> processSaleTransaction(OptionalTextView amount, OptionalTextView reference,
                                                AmountType amountType) const;
  [[nodiscard]] Result<> processRefundTransaction(OptionalTextView amount, OptionalTextView reference,
                                                  AmountType amountType, OptionalTextView operatorPin) const;
  [[nodiscard]] Result<> getCardDetails() const;
  /// False if no transaction is running.
  [[nodiscard]] Result<bool> terminateTransaction() const;

  // The operator's answers. False if that question is not pending.
  [[nodiscard]] Result<bool> signatureVerified(bool verified, OptionalTextView operatorPin) const;
  [[nodiscard]] Result<bool> voiceReferral(bool approved, OptionalTextView authCode,
                                           OptionalTextView operatorPin) const;
  [[nodiscard]] Result<bool> idVerified(bool verified, OptionalTextView operatorPin) const;
  [[nodiscard]] Result<bool> forceAcceptance(bool accept, OptionalTextView operatorPin) const;
  [[nodiscard]] Result<bool> continueDeferredAuthorization(bool proceed, OptionalTextView operatorPin) const;
  [[nodiscard]] Result<bool> confirmPartialApproval(bool confirm, OptionalTextView operatorPin) const;
  /// Before `signatureVerified`. Also when stale, as is the next.
  bool setSignature(std::shared_ptr<const Signature> signature) const;
  std::shared_ptr<const Signature> getSignature() const;

  // ---- Without the PIN pad.

  [[nodiscard]] Result<> processCashTransaction(OptionalTextView amount, OptionalTextView reference) const;
  [[nodiscard]] Result<> processChequeTransaction(OptionalTextView amount, OptionalTextView reference) const;
  [[nodiscard]] Result<> processCashRefundTransaction(OptionalTextView amount, OptionalTextView reference,
                                                      OptionalTextView operatorPin) const;
  [[nodiscard]] Result<> processChequeRefundTransaction(OptionalTextView amount, OptionalTextView reference,
                                                        OptionalTextView operatorPin) const;
  [[nodiscard]] Result<> refundLastCompletedTransaction(OptionalTextView amount, OptionalTextView reference,
                                                        OptionalTextView operatorPin) const;
  [[nodiscard]] Result<> refundTransactionWithDeraReviReference(OptionalTextView deraReviReference,
                                                                OptionalTextView reference, OptionalTextView maskPan,
                                                                OptionalTextView amount,
                                                                OptionalTextView operatorPin) const;
  /// Voids the transaction if the amount and the gratuity are each absent, empty or zero.
  [[nodiscard]] Result<> closeTransaction(OptionalTextView deraReviReference, OptionalTextView amount,
                                          OptionalTextView gratuity, OptionalTextView reference) const;
  void testCheck() const;
  TippingMode isGratuityEnabled() const;
  /// False for a value that is no mode.
  [[nodiscard]] Result<bool> setGratuityEnabled(TippingMode mode) const;

  // ---- Receipts. Without such a last transaction the error is `noLastTransaction`.

  [[nodiscard]] Result<> sendSmsLastTransactionReceipt(const SmsRoute& route, const TextManager& textManager,
                                                       bool merchantReceipt) const;
  [[nodiscard]] Result<> sendSmsLastLinkedRefundReceipt(const SmsRoute& route, const TextManager& textManager,
                                                        bool merchantReceipt) const;
  [[nodiscard]] Result<> sendSmsReceiptString(const std::string& text, const SmsRoute& route,
                                              const OptionalText& transactionReference) const;
  [[nodiscard]] Result<> sendSmsLastTransactionICCTags(const SmsRoute& route) const;
  [[nodiscard]] Result<> sendEmailLastTransactionReceipt(const EmailRoute& route, const TextManager& textManager,
                                                         bool merchantReceipt) const;
  [[nodiscard]] Result<> sendEmailLastLinkedRefundReceipt(const EmailRoute& route, const TextManager& textManager,
                                                          bool merchantReceipt) const;
  [[nodiscard]] Result<> sendEmailReceiptString(const std::string& text, const std::string& subject,
                                                const EmailRoute& route,
                                                const OptionalText& transactionReference) const;
  [[nodiscard]] Result<> sendEmailLastTransactionICCTags(const EmailRoute& route) const;
  [[nodiscard]] Result<> airPrintLastTransactionReceipt(const TextManager& textManager, const PrintRoute& route,
                                                        bool merchantReceipt) const;
  [[nodiscard]] Result<> airPrintLastLinkedRefundReceipt(const TextManager& textManager, const PrintRoute& route,
                                                         bool merchantReceipt) const;
  /// Throws unless the signature question is pending.
  [[nodiscard]] Result<> airPrintSignatureReceipt(const TextManager* textManager, const PrintRoute& route) const;
  bool areLastTransactionICCTagsAvailable() const;
  [[nodiscard]] Result<std::vector<std::string>> lastTransactionICCTags() const;
  [[nodiscard]] Result<std::string> lastTransactionICCTagsString() const;
  bool canSendSms() const;
  bool canSendEmail() const;

  // ---- Location.

  void initialiseLocationManager() const;
  bool isTransactionTrackingEnabled() const;
  void startUpdatingLocation() const;
  void stopUpdatingLocation() const;
  std::optional<platform::Location> getLatestLocation() const;

 private:
  class Lifecycle;

  explicit DeraReviMobile(std::shared_ptr<DeraReviMobileImpl> engine) : engine_(std::move(engine)) {}
  static void initAndReplace();
  void setIsDirty();
  /// The guard against a stale instance.
  DeraReviMobileImpl& engine() const;

  const std::shared_ptr<DeraReviMobileImpl> engine_;
  std::atomic<bool> isDirty_{false};
};

}  // namespace tessaro::derarevi

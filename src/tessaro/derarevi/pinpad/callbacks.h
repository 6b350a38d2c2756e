// What a PIN pad driver has to tell the application during a transaction, and the delegate that is told.
#pragma once

#include <variant>

#include "tessaro/derarevi/receipt/receipt_data.h"
#include "tessaro/derarevi/request/response.h"
#include "tessaro/derarevi/request/transaction_result.h"

namespace tessaro::derarevi {

/// The progress codes that the drivers here raise.
enum class ProcessUpdate : std::int64_t {
  startingTransaction = 8001,
  onlineAuthorisation = 8002,
  cardEntryPrompted = 8003,
  smartcardInserted = 8004,
  smartcardRemovePrompted = 8005,
  smartcardRemoved = 8006,
  cardEntryTimedOut = 8008,
  cardEntryAborted = 8009,
  cardSwipeError = 8011,
  signatureVerificationStarted = 8026,
  signatureVerificationCompleted = 8027,
  voiceReferralStarted = 8028,
  voiceReferralCompleted = 8029,
  getCardDetailsStarted = 8039,
  getCardDetailsCompleted = 8040,
};

struct ProcessUpdateCallback {
  ProcessUpdate processUpdate;
};

struct VoiceReferralCallback {
  bool notifyResult = true;  ///< The transaction waits for an answer.
  std::string phoneNumber;
  bool operatorPinRequired = false;
};

struct SignatureCallback {
  bool notifyResult = true;
  bool signatureCaptureSupported = false;
  bool operatorPinRequired = false;
  ReceiptData signatureReceiptData;
};

struct IdVerificationCallback {
  bool operatorPinRequired = false;
};

struct ForcedAcceptanceCallback {
  bool operatorPinRequired = false;
};

struct PartialApprovalCallback {
  std::string partiallyApprovedAmount;
  bool operatorPinRequired = false;
};

struct TransactionResultCallback {
  std::optional<StandaloneTransactionResult> standaloneTransactionResult;
  Errors transactionErrorCodes;
};

struct CardDetailsCallback {
  OptionalText maskedPan;
  OptionalText maskedTrack2;
  OptionalText expiryDate;  ///< YYMM.
  bool success = false;
  Errors cardDetailsErrorCodes;
};

struct DeferredAuthorizationCallback {
  bool operatorPinRequired = false;
  bool onlinePinPresent = false;
};

/// A record's index is its callback type.
using DelegateCallback = std::variant<ProcessUpdateCallback, VoiceReferralCallback, SignatureCallback,
                                      IdVerificationCallback, ForcedAcceptanceCallback, PartialApprovalCallback,
                                      TransactionResultCallback, CardDetailsCallback, DeferredAuthorizationCallback>;

/// Called with no lock held. What comes from a PIN pad arrives in order on the engine's callback thread; refunds by
/// reference, cash, cheques, closes and tests are reported by the worker that did them.
class DeraReviMobileDelegate {
 public:
  virtual ~DeraReviMobileDelegate() = default;

  virtual void standaloneTransactionCompleted(const std::optional<StandaloneTransactionResult>& result,
                                              const Errors& errors) = 0;
  virtual void refundCompleted(const std::optional<TransactionResult>& result, const Errors& errors) = 0;
  virtual void cashTransactionCompleted(const std::optional<TransactionResult>& result, const Errors& errors) = 0;
  virtual void chequeTransactionCompleted(const std::optional<TransactionResult>& result, const Errors& errors) = 0;
  virtual void processUpdated(ProcessUpdate update) = 0;
  virtual void verifySignature(bool notifyResult, bool signatureCaptureSupported, bool operatorPinRequired,
                               const ReceiptData& receiptData) = 0;
  virtual void voiceReferral(bool notifyResult, const std::string& phoneNumber, bool operatorPinRequired) = 0;
  virtual void verifyIdOperatorPinRequired(bool operatorPinRequired) = 0;
  virtual void forceAcceptanceOperatorPinRequired(bool operatorPinRequired) = 0;
  virtual void deferredAuthorizationOperatorPinRequired(bool operatorPinRequired, bool onlinePinPresent) = 0;
  virtual void confirmPartialApprovalAmountPartiallyApproved(const std::string& amount, bool operatorPinRequired) = 0;
  virtual void testCheckComplete(bool success, const Errors& errors) = 0;
  virtual void cardDetails(const OptionalText& maskedPan, const OptionalText& maskedTrack2,
                           const OptionalText& expiryDate, bool success, const Errors& errors) = 0;
  virtual void closeTransactionCompleted(bool success, const std::string& deraReviReference, const Errors& errors) = 0;
};

}  // namespace tessaro::derarevi

// One chip transaction: its record, its requests to the gateway, and the rule by which it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tessaro/corvaflint/rest/card_components.h"
#include "tessaro/corvaflint/rest/charge.h"
#include "tessaro/corvaflint/rest/emv_message.h"

namespace tessaro::corvaflint {

enum class CFTEMVTransactionState : std::uint64_t {
  CFTEMVStateNew = 1,
  CFTEMVStateTapAgain = 2,  ///< Also the first wait for a tap.
  CFTEMVStateWaitingForDip = 3,
  CFTEMVStateSwipeOnly = 4,
  CFTEMVStateCardInserted = 5,
  CFTEMVStateProcessing = 6,
  CFTEMVStateFinished = 7,
  CFTEMVStateFallback = 10,
  CFTEMVStateResultReceived = 12,
  CFTEMVStateCancelled = 14,  ///< The application refused the card.
  CFTEMVStateApproved = 15,   ///< By the card; the gateway's confirmation may still be open.
  CFTEMVStateDeclined = 16,
};

enum class CFTEMVTransactionResult : std::uint64_t {
  CFTEMVResultNone = 0,
  CFTEMVResultApproved = 1,
  CFTEMVResultDeclined = 2,
  CFTEMVResultError = 3,
  CFTEMVResultCancelled = 4,
};

enum class CFTEMVCardState : std::uint64_t {
  CFTEMVCardNone = 0,
  CFTEMVCardInserted = 1,
  CFTEMVCardRemoveRequired = 2,
  CFTEMVCardRemoved = 3,
  CFTEMVCardTapped = 4,
};

/// What the gateway's answer to an online request grants.
struct Authorisation {
  std::optional<std::string> chargeToken;
  bool needsSignature = false;
  CFTCharge charge;
};
/// A reply that carries a "message" grants nothing.
[[nodiscard]] Result<Authorisation> readAuthorisation(const Value& reply);

using enum CFTEMVTransactionState;
using enum CFTEMVTransactionResult;
using enum CFTEMVCardState;

/// It belongs to the main loop, and must be in a `shared_ptr`: each request holds it, so a reply always reaches the
/// transaction that asked, even one that its reader has let go of.
///
/// It ends once. It is approved only when the card has approved and the gateway has accepted the confirmation, in
/// either order. If it ends in any other way its charge is voided, once, also one that the gateway grants afterwards.
class CFTEMVTransaction : public std::enable_shared_from_this<CFTEMVTransaction> {
 public:
  CFTEMVTransaction() = default;
  CFTEMVTransaction(const Decimal& amount, Value options) : amount(amount), options(std::move(options)) {}

  /// Counts a failed read of the chip, and gives the prompt for it. The third allows a swipe.
  CFTEMVMessage failedDipAttempt();
  bool allowSwipe() const { return currentState == CFTEMVStateFallback || currentState == CFTEMVStateSwipeOnly; }
  void resetTransaction();

  // The gateway.

  /// `cardParams` may hold "reader_type", "dip_data", "swipe_data", "tap_data", "exp_month", "exp_year", "zipcode"
  /// and "cvv".
  void onlineProcessWithCardParams(const Value& cardParams, ReplyHandler success, FailureHandler failure);
  /// The confirmation. If the gateway accepts it, that has been counted by the time `success` is called.
  void sendBatchTLV(const std::optional<std::string>& tlv, ReplyHandler success, FailureHandler failure);
  /// The gateway's clock. If the gateway cannot be reached, this machine's.
  static void retrieveTimeWithCompletion(std::function<void(std::optional<platform::WallTime>)> completion);
  void voidTransactionWithSuccess(SuccessHandler success, FailureHandler failure);
  void sendSignatureData(ByteView signature, SuccessHandler success, FailureHandler failure) const;

  // The outcome.

  void cardDidApprove();
  /// Ends it other than approved, unless it has ended already. Without a `reason` a stored error stays.
  void end(CFTEMVTransactionResult outcome, std::optional<Error> reason = std::nullopt);
  /// Cancels it if it has not ended, and gives up its report.
  void abandon();
  /// True once only: for the caller that is to tell the application.
  bool claimReport();

  bool hasEnded() const { return hasEnded_; }
  bool isApproved() const { return result == CFTEMVResultApproved; }
  bool isReported() const { return isReported_; }
  bool hasGoneOnline() const { return hasGoneOnline_; }
  /// The card has approved and its data is with the gateway, so neither card nor reader is needed any more.
  bool needsOnlyConfirmation() const { return isApprovedByCard_ && isConfirmationSent_; }
  /// It has ended, and no void is under way.
  bool isSettled() const { return hasEnded_ && reversal_ != Reversal::underWay; }
  bool hasVoidFailed() const { return reversal_ == Reversal::failed; }

  /// Called when the gateway has answered the void.
  std::function<void()> onVoidAnswered;

  std::int64_t dipAttempts = 0;
  CFTEMVTransactionState currentState = CFTEMVStateNew;
  CFTEMVTransactionResult result = CFTEMVResultNone;
  CFTEMVCardState cardState = CFTEMVCardNone;
  /// The gateway wants the cardholder's signature.
  bool signatureCVM = false;
  /// In major units.
  std::optional<Decimal> amount;
  /// "description", "callback_url", "metadata" and "vault_card" go to the gateway.
  Value options;
  /// The last four digits.
  std::optional<std::string> cardNumber;
  std::optional<std::string> cardNumberFirst6;
  CFTCardType cardType = CFTCardType::visa;
  std::optional<CFTCharge> charge;
  std::optional<Error> error;
  std::optional<std::string> corvaflintChargeToken;

 private:
  enum class Reversal { notSent, underWay, done, failed };

  Value onlineBody(const Value& cardParams) const;
  void takeAuthorisation(Authorisation granted);
  void approveIfAgreed();
  void voidIfNotApproved();
  void finishVoid(Reversal outcome);

  bool hasGoneOnline_ = false;
  bool isApprovedByCard_ = false;
  bool isConfirmationSent_ = false;
  bool isConfirmed_ = false;
  bool hasEnded_ = false;
  bool isReported_ = false;
  Reversal reversal_ = Reversal::notSent;
};

}  // namespace tessaro::corvaflint

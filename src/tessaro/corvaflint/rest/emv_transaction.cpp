/*
 * Carries one card transaction from failed dips through online authorisation and confirmation to
 * its end. onlineProcessWithCardParams obtains the charge token and sendBatchTLV confirms the
 * charge; approval needs both that confirmation and cardDidApprove. Other outcomes go through
 * `end`, which voids the charge if there is a token, while an authorisation that arrives after the
 * end is voided on arrival. Pending requests hold a shared pointer to the transaction, so a
 * shared_ptr must own it before they are sent.
 */
#include "tessaro/corvaflint/rest/emv_transaction.h"

#include <utility>

#include "tessaro/corvaflint/rest/api_resource.h"
#include "tessaro/corvaflint/rest/session_manager.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::corvaflint {
namespace {

using platform::HttpMethod;

constexpr std::int64_t kDipsBeforeFallback = 3;

}  // namespace

// With a limit of 3, the first and second failures ask for another dip; from the third on, the
// state is fallback and the card is to be swiped.
CFTEMVMessage CFTEMVTransaction::failedDipAttempt() {
  const bool fallsBack = ++dipAttempts >= kDipsBeforeFallback;
  currentState = fallsBack ? CFTEMVStateFallback : CFTEMVStateWaitingForDip;
  return fallsBack ? CFTEMVMessage::useSwipe : CFTEMVMessage::dipAgain;
}

// The charge token, the outcome and the reversal state stay as they are, so this does not make an
// ended transaction usable again.
void CFTEMVTransaction::resetTransaction() {
  dipAttempts = 0;
  amount.reset();
}

// The card number comes from the transaction and the other card members from cardParams. Missing
// metadata is sent as an empty map, not as null.
Value CFTEMVTransaction::onlineBody(const Value& cardParams) const {
  Value card = Value::Map{{"number", valueOrNull(cardNumber)}};
  for (const std::string_view key :
       {"reader_type", "dip_data", "swipe_data", "tap_data", "exp_month", "exp_year", "zipcode", "cvv"}) {
    card.set(key, cardParams[key]);
  }
  const auto& session = CFTSessionManager::sharedInstance();
  return Value::Map{
      {"account_token", session.accountToken()},
      {"key", session.apiToken()},
      {"amount", amount ? Value(CFTAPIResource::centsFromDecimal(*amount).text()) : Value()},
      {"description", options["description"]},
      {"currency", nullptr},
      {"customer_id", nullptr},
      {"callback_url", options["callback_url"]},
      {"merchant_id", nullptr},
      {"service_fee", nullptr},
      {"encrypted_manual_entry", false},
      {"fallback", false},
      {"metadata", options["metadata"].isNull() ? Value(Value::Map{}) : options["metadata"]},
      {"vault_card", options["vault_card"]},
      {"card", std::move(card)},
  };
}

void CFTEMVTransaction::onlineProcessWithCardParams(const Value& cardParams, ReplyHandler success,
                                                    FailureHandler failure) {
  // Set before the request leaves, so it already holds while the reply is awaited and stays set if
  // the request fails.
  hasGoneOnline_ = true;
  CFTAPIResource::processRequestWithMethod(
      HttpMethod::post, "charges", onlineBody(cardParams),
      [self = shared_from_this(), success = std::move(success), failure](const GatewayReply& reply) {
        auto granted = readAuthorisation(reply.json);
        if (!granted) return callIfGiven(failure, granted.error());
        // Comes before the success handler, which can then rely on the token being stored.
        self->takeAuthorisation(std::move(*granted));
        callIfGiven(success, reply.json);
      },
      passingErrorTo(failure), Acceptance::successStatusOrOptions);
}

Result<Authorisation> readAuthorisation(const Value& reply) {
  // Here a refusal always rules the reply out, whereas a reply without a token still passes and
  // leaves chargeToken empty.
  if (const auto refusal = refusalIn(reply)) return fail(*refusal);
  return Authorisation{.chargeToken = reply["token"].text(),
                       .needsSignature = reply["extra"]["cardholder_verification_method"].text() == "SIGN",
                       .charge = CFTCharge::initWithServerResponse(reply)};
}

void CFTEMVTransaction::takeAuthorisation(Authorisation granted) {
  // Stored before the test for the end below, because a late void needs this token. A reply
  // without one keeps the token already held.
  if (granted.chargeToken) corvaflintChargeToken = std::move(granted.chargeToken);
  if (granted.needsSignature) signatureCVM = true;
  // The transaction can end while the request is under way, when there may be no token to void
  // with. The void is then made up for here, and `charge` is not filled in again.
  if (hasEnded_) return voidIfNotApproved();
  charge = std::move(granted.charge);
}

// Needs the token that takeAuthorisation stores, so online processing has to succeed first.
// isConfirmationSent_ records the attempt, isConfirmed_ only a successful reply.
void CFTEMVTransaction::sendBatchTLV(const std::optional<std::string>& tlv, ReplyHandler success,
                                     FailureHandler failure) {
  const auto endpoint = chargeEndpoint(corvaflintChargeToken.value_or(""), "confirmation");
  if (!endpoint) return callIfGiven(failure, kNoChargeToken.error());
  isConfirmationSent_ = true;
  CFTAPIResource::processRequestWithMethod(
      HttpMethod::post, *endpoint,
      Value::Map{{"tlv", valueOrNull(tlv)}, {"key", CFTSessionManager::sharedInstance().apiToken()}},
      [self = shared_from_this(), success = std::move(success)](const GatewayReply& reply) {
        self->isConfirmed_ = true;
        // Runs before the success handler, so an approval completed by this reply is already
        // visible there.
        self->approveIfAgreed();
        callIfGiven(success, reply.json);
      },
      passingErrorTo(std::move(failure)));
}

void CFTEMVTransaction::retrieveTimeWithCompletion(std::function<void(std::optional<platform::WallTime>)> completion) {
  // A Date header gives the time even when the request failed. Without one, a successful reply
  // yields nothing and a failure falls back on the device's clock.
  const auto answer = [completion = std::move(completion)](const GatewayReply& reply,
                                                           std::optional<platform::WallTime> withoutHeader) {
    const auto date = reply.headers.find("Date");
    callIfGiven(completion, date ? platform::parseHttpDate(*date) : withoutHeader);
  };
  CFTAPIResource::processRequestWithMethod(
      HttpMethod::get, "super_secret_health_check.json", {},
      [answer](const GatewayReply& reply) { answer(reply, std::nullopt); },
      [answer](const GatewayReply& reply, const Error&) { answer(reply, platform::wallTime()); });
}

// Success clears `charge` but keeps the token. Nothing here looks at reversal_; the check against
// a second void is in voidIfNotApproved.
void CFTEMVTransaction::voidTransactionWithSuccess(SuccessHandler success, FailureHandler failure) {
  if (!corvaflintChargeToken) return callIfGiven(failure, kUnableToReverse.error());
  CFTCharge::voidChargeWithWithToken(
      *corvaflintChargeToken,
      [self = shared_from_this(), success = std::move(success)] {
        self->charge.reset();
        callIfGiven(success);
      },
      std::move(failure));
}

void CFTEMVTransaction::sendSignatureData(ByteView signature, SuccessHandler success, FailureHandler failure) const {
  static constexpr std::string_view kName = "-[CFTEMVTransaction sendSignatureData:success:failure:]";
  printLog({kName});
  if (!corvaflintChargeToken) {
    printLog({kName, " - Failure, No Token"});
    return callIfGiven(failure, kNoCharge.error());
  }
  printLog({kName, " - Token Found"});
  // These handlers do not touch the transaction, so unlike the other requests this one does not
  // keep it alive.
  CFTCharge::attachSignatureWithToken(
      *corvaflintChargeToken, signature,
      [success = std::move(success)] {
        printLog({kName, " - Success"});
        callIfGiven(success);
      },
      [failure = std::move(failure)](const Error& reason) {
        printLog({kName, " - Failure"});
        callIfGiven(failure, reason);
      });
}

void CFTEMVTransaction::cardDidApprove() {
  isApprovedByCard_ = true;
  approveIfAgreed();
}

// The card and the gateway can agree in either order, so both sides call this and the second one
// completes the approval. An ending that came first stands.
void CFTEMVTransaction::approveIfAgreed() {
  if (hasEnded_ || !isApprovedByCard_ || !isConfirmed_) return;
  hasEnded_ = true;
  result = CFTEMVResultApproved;
  error.reset();
}

void CFTEMVTransaction::end(CFTEMVTransactionResult outcome, std::optional<Error> reason) {
  // Approval is reached through approveIfAgreed alone, so asking for it here is a programming
  // error.
  if (outcome == CFTEMVResultApproved) throw Exception{"InvalidArgument", "Only the card and the gateway can approve"};
  // The first ending wins: a later call changes neither the result nor the error.
  if (std::exchange(hasEnded_, true)) return;
  result = outcome;
  // Without a reason, an error recorded earlier is kept.
  if (reason) error = std::move(reason);
  charge.reset();
  voidIfNotApproved();
}

void CFTEMVTransaction::abandon() {
  // Marks the outcome as already reported, so claimReport returns false for an abandoned
  // transaction.
  isReported_ = true;
  end(CFTEMVResultCancelled);
}

// True for one caller, once the transaction has ended. hasEnded_ is tested first so that asking
// too early does not use up the claim.
bool CFTEMVTransaction::claimReport() { return hasEnded_ && !std::exchange(isReported_, true); }

void CFTEMVTransaction::voidIfNotApproved() {
  static constexpr std::string_view kName = "-[CFTEMVTransaction voidTransactionWithSuccess:failure:]";
  // A void is started here at most once, and a failed one is not repeated, since reversal_ is then
  // no longer notSent. While there is no token nothing is marked, so takeAuthorisation can call
  // again later.
  if (isApproved() || !corvaflintChargeToken || reversal_ != Reversal::notSent) return;
  printLog({kName});
  // Must come before the call: a void that is refused at once runs finishVoid inside it, and
  // setting underWay afterwards would overwrite the failure.
  reversal_ = Reversal::underWay;
  voidTransactionWithSuccess(
      [self = shared_from_this()] {
        printLog({kName, " Successfully voided"});
        self->finishVoid(Reversal::done);
      },
      [self = shared_from_this()](const Error& reason) {
        printLog({kName, " Error:", reason.description, "\nReason:(null)"});
        self->finishVoid(Reversal::failed);
      });
}

void CFTEMVTransaction::finishVoid(Reversal outcome) {
  // Recorded before the callback is posted, so that onVoidAnswered finds the outcome in place.
  reversal_ = outcome;
  // A void can be refused at once, inside `end`, whose caller does not expect to be called back.
  if (onVoidAnswered) platform::RunLoop::main().post(onVoidAnswered);
}

}  // namespace tessaro::corvaflint

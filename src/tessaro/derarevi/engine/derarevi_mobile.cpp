/*
 * Turns the public calls on the library into calls on the engine and the modules around it. An
 * operation usually passes through engine(), which throws for a stale instance, and then hands
 * over to the card, gateway, receipt or pad functions; those that must work on a stale instance
 * use engine_ directly or read shared properties. Text for the pad goes through idlePad, which
 * refuses while the library is busy, whereas the operator's answers go through answer() during a
 * running transaction.
 */
#include "tessaro/derarevi/engine/derarevi_mobile.h"

#include "tessaro/core/text.h"
#include "tessaro/derarevi/engine/card_operations.h"
#include "tessaro/derarevi/engine/checks.h"
#include "tessaro/derarevi/engine/engine.h"
#include "tessaro/derarevi/engine/gateway_operations.h"
#include "tessaro/derarevi/properties/properties_impl.h"

namespace tessaro::derarevi {

namespace {

using Method = TransactionDetails::ProcessType;
using Type = TransactionDetails::Type;
using receipt_delivery::Last;

// Absent and empty text become the same empty string, so use this only where the receiver need not
// tell them apart.
std::string text(OptionalTextView value) { return std::string(orEmpty(value)); }

// Puts the operator's answer to the pad through a pointer to a PinPad member. It does not ask for
// an idle library, since the question comes up during a transaction. Without a pad the result is
// false, not an error.
template <typename Answer, typename... Arguments>
Result<bool> answer(const DeraReviMobileImpl& engine, Answer operation, Arguments... arguments) {
  const auto pad = engine.pinpad.get();
  return pad ? std::invoke(operation, *pad, std::move(arguments)...) : false;
}

// Idle is tested first, so a busy library answers busy even if no pad is connected.
Result<std::shared_ptr<PinPad>> idlePad(const DeraReviMobileImpl& engine) {
  return checks::idle().and_then([&] { return pad_connection::connectedPad(engine); });
}

}  // namespace

// The flag is tested once per call: an operation that got past it carries on with the old engine,
// which engine_ keeps alive. As this throws, even methods that return void or bool report a stale
// instance.
DeraReviMobileImpl& DeraReviMobile::engine() const {
  if (isDirty_) throw Exception{kInternalInconsistencyException, InvalidInstanceMessage};
  return *engine_;
}

// Only a weak pointer is handed over, so the caller must keep the delegate alive to go on
// receiving callbacks.
void DeraReviMobile::setDelegate(std::weak_ptr<DeraReviMobileDelegate> delegate) const {
  engine().callbacks.delegate.set(std::move(delegate));
}

void DeraReviMobile::addCallback(DelegateCallback callback) const { engine_->addCallback(std::move(callback)); }

Result<> DeraReviMobile::updateFromTms(std::shared_ptr<TmsUpdateDelegate> delegate, bool force, bool full) const {
  // A busy library returns busy, and only an idle one throws for an empty identifier. engine_ is
  // used without the guard, so an instance made stale by one update can still start the next.
  return checks::idle().and_then([&] {
    return tms_update::start(
        {engine_->requireApplicationIdentifier(), force, full, initAndReplace, std::move(delegate)});
  });
}

// The PIN pad.

void DeraReviMobile::pairWithPinPad(std::shared_ptr<PinPadPairingDelegate> delegate) const {
  // Called only for its throw on a stale instance, as pair needs nothing from the engine.
  engine();
  pad_connection::pair(std::move(delegate));
}

bool DeraReviMobile::isPinPadCheckRequired() const {
  // The answer lies in shared local properties, not in the engine, so a stale instance gives the
  // same one as the current instance.
  return DeraReviMobileLocalProperties::sharedInstance().pinPadCheckRequired();
}

bool DeraReviMobile::isPinPadPairedAndConnected() const {
  engine();
  return pad_connection::isConfiguredPadPairedAndConnected();
}

// Any refusal from connectedPad becomes a plain false, so the reason is lost to the caller.
bool DeraReviMobile::isPinPadConnected() const { return pad_connection::connectedPad(engine()).has_value(); }

Result<> DeraReviMobile::pinPadCheck(std::shared_ptr<PinPadCheckDelegate> delegate) const {
  return pad_connection::check(engine(), std::move(delegate));
}

Result<> DeraReviMobile::connectToPinPad(std::weak_ptr<PinPadConnectionDelegate> delegate) const {
  return pad_connection::connect(engine(), std::move(delegate));
}

Result<> DeraReviMobile::displayText(std::string_view text, std::chrono::seconds time) const {
  // The captures by reference hold because and_then runs the lambda before this returns. The
  // parameter text hides the helper of that name.
  return idlePad(engine()).and_then([&](const auto& pad) { return pad->displayText(text, time); });
}

Result<> DeraReviMobile::clearText() const {
  return idlePad(engine()).and_then([](const auto& pad) { return pad->clearText(); });
}

void DeraReviMobile::registerForBluetoothStateUpdates(std::weak_ptr<BluetoothStateUpdateDelegate> delegate) const {
  pad_connection::observeBluetooth(engine(), std::move(delegate));
}

// Cards.

Result<> DeraReviMobile::processSaleTransaction(OptionalTextView amount, OptionalTextView reference,
                                                AmountType amountType) const {
  // An absent reference becomes empty, while the amount stays optional, so a missing amount can
  // still be told from an empty one.
  return card_operations::sale(engine(), amount, orEmpty(reference), amountType);
}

Result<> DeraReviMobile::processRefundTransaction(OptionalTextView amount, OptionalTextView reference,
                                                  AmountType amountType, OptionalTextView operatorPin) const {
  return card_operations::refund(engine(), amount, orEmpty(reference), amountType, operatorPin);
}

Result<> DeraReviMobile::getCardDetails() const { return card_operations::cardDetails(engine()); }

Result<bool> DeraReviMobile::terminateTransaction() const {
  // There is no idle check, because the transaction to be stopped is what keeps the library busy.
  // A missing pad is an error here, unlike in answer().
  return pad_connection::connectedPad(engine()).map([](const auto& pad) { return pad->terminateTransaction(); });
}

Result<bool> DeraReviMobile::signatureVerified(bool verified, OptionalTextView operatorPin) const {
  return answer(engine(), &PinPad::signatureVerified, verified, operatorPin);
}

Result<bool> DeraReviMobile::voiceReferral(bool approved, OptionalTextView authCode,
                                           OptionalTextView operatorPin) const {
  // The code goes to the pad in upper case, so ab12c becomes AB12C, and an absent code stays
  // absent. The new text is owned by an OptionalText, which answer() takes by value, so it lives
  // until the pad has returned.
  return answer(engine(), &PinPad::voiceReferral, approved, authCode ? OptionalText(toUpper(*authCode)) : std::nullopt,
                operatorPin);
}

Result<bool> DeraReviMobile::idVerified(bool verified, OptionalTextView operatorPin) const {
  return answer(engine(), &PinPad::idVerified, verified, operatorPin);
}

Result<bool> DeraReviMobile::forceAcceptance(bool accept, OptionalTextView operatorPin) const {
  return answer(engine(), &PinPad::forceAcceptance, accept, operatorPin);
}

Result<bool> DeraReviMobile::continueDeferredAuthorization(bool proceed, OptionalTextView operatorPin) const {
  return answer(engine(), &PinPad::continueDeferredAuthorization, proceed, operatorPin);
}

Result<bool> DeraReviMobile::confirmPartialApproval(bool confirm, OptionalTextView operatorPin) const {
  return answer(engine(), &PinPad::confirmPartialApproval, confirm, operatorPin);
}

bool DeraReviMobile::setSignature(std::shared_ptr<const Signature> signature) const {
  // A null signature throws even when no pad is present; a missing pad just gives false below.
  if (!signature) throw Exception{kInvalidArgumentException, "signature cannot be null"};
  const auto pad = engine_->pinpad.get();
  return pad && pad->setSignature(std::move(signature));
}

std::shared_ptr<const Signature> DeraReviMobile::getSignature() const {
  const auto pad = engine_->pinpad.get();
  return pad ? pad->getSignature() : nullptr;
}

// Without the PIN pad.

Result<> DeraReviMobile::processCashTransaction(OptionalTextView amount, OptionalTextView reference) const {
  // Cash and cheque, sale and refund share cashOrCheque and are told apart by the Method and Type
  // given here. For example, amount 1250 without a reference becomes {cash, sale, 1250, empty}; a
  // missing amount stays absent instead of turning empty.
  return gateway_operations::cashOrCheque(engine(), {Method::cash, Type::sale, OptionalText(amount), text(reference)});
}

Result<> DeraReviMobile::processChequeTransaction(OptionalTextView amount, OptionalTextView reference) const {
  return gateway_operations::cashOrCheque(engine(),
                                          {Method::cheque, Type::sale, OptionalText(amount), text(reference)});
}

Result<> DeraReviMobile::processCashRefundTransaction(OptionalTextView amount, OptionalTextView reference,
                                                      OptionalTextView operatorPin) const {
  return gateway_operations::cashOrCheque(engine(), {Method::cash, Type::refund, OptionalText(amount), text(reference)},
                                          operatorPin);
}

Result<> DeraReviMobile::processChequeRefundTransaction(OptionalTextView amount, OptionalTextView reference,
                                                        OptionalTextView operatorPin) const {
  return gateway_operations::cashOrCheque(
      engine(), {Method::cheque, Type::refund, OptionalText(amount), text(reference)}, operatorPin);
}

Result<> DeraReviMobile::refundLastCompletedTransaction(OptionalTextView amount, OptionalTextView reference,
                                                        OptionalTextView operatorPin) const {
  return gateway_operations::refundLast(engine(), amount, orEmpty(reference), operatorPin);
}

Result<> DeraReviMobile::refundTransactionWithDeraReviReference(OptionalTextView deraReviReference,
                                                                OptionalTextView reference, OptionalTextView maskPan,
                                                                OptionalTextView amount,
                                                                OptionalTextView operatorPin) const {
  // Only reference is flattened to empty; deraReviReference, maskPan and amount stay optional, so
  // a missing one can still be recognised.
  return gateway_operations::refundByReference(
      engine(), {OptionalText(deraReviReference), text(reference), OptionalText(maskPan), OptionalText(amount)},
      operatorPin);
}

Result<> DeraReviMobile::closeTransaction(OptionalTextView deraReviReference, OptionalTextView amount,
                                          OptionalTextView gratuity, OptionalTextView reference) const {
  // All four are flattened, which makes an absent amount look like an empty one. That suits the
  // rule for a void: no amount and a gratuity of 0 arrive as empty and 0, and both count as
  // nothing to charge.
  return gateway_operations::close(engine(), text(deraReviReference), text(amount), text(gratuity), text(reference));
}

void DeraReviMobile::testCheck() const { gateway_operations::test(engine()); }

TippingMode DeraReviMobile::isGratuityEnabled() const {
  // Guard only, since the mode comes from shared local properties.
  engine();
  return DeraReviMobileLocalProperties::sharedInstance().tippingEnabled();
}

Result<bool> DeraReviMobile::setGratuityEnabled(TippingMode mode) const {
  return gateway_operations::setTippingMode(engine(), mode);
}

// Receipts.

Result<> DeraReviMobile::sendSmsLastTransactionReceipt(const SmsRoute& route, const TextManager& textManager,
                                                       bool merchantReceipt) const {
  return receipt_delivery::smsReceipt(engine(), Last::transaction, route, textManager, merchantReceipt);
}

Result<> DeraReviMobile::sendSmsLastLinkedRefundReceipt(const SmsRoute& route, const TextManager& textManager,
                                                        bool merchantReceipt) const {
  return receipt_delivery::smsReceipt(engine(), Last::linkedRefund, route, textManager, merchantReceipt);
}

Result<> DeraReviMobile::sendSmsReceiptString(const std::string& text, const SmsRoute& route,
                                              const OptionalText& transactionReference) const {
  return receipt_delivery::sendSmsData(engine(), text, route, transactionReference);
}

Result<> DeraReviMobile::sendSmsLastTransactionICCTags(const SmsRoute& route) const {
  // If the chip data can't be listed, its error is returned and nothing is sent. The guard has
  // already run once inside lastTransactionICCTagsString when the lambda calls engine() again.
  return lastTransactionICCTagsString().and_then(
      [&](const std::string& listing) { return receipt_delivery::sendSmsData(engine(), listing, route); });
}

Result<> DeraReviMobile::sendEmailLastTransactionReceipt(const EmailRoute& route, const TextManager& textManager,
                                                         bool merchantReceipt) const {
  return receipt_delivery::emailReceipt(engine(), Last::transaction, route, textManager, merchantReceipt);
}

Result<> DeraReviMobile::sendEmailLastLinkedRefundReceipt(const EmailRoute& route, const TextManager& textManager,
                                                          bool merchantReceipt) const {
  return receipt_delivery::emailReceipt(engine(), Last::linkedRefund, route, textManager, merchantReceipt);
}

Result<> DeraReviMobile::sendEmailReceiptString(const std::string& text, const std::string& subject,
                                                const EmailRoute& route,
                                                const OptionalText& transactionReference) const {
  // The current location is read at the time of the call and passed with the email data; the chip
  // data email below passes neither a location nor a reference.
  return receipt_delivery::sendEmailData(engine(), subject, text, route, transactionReference,
                                         engine().location->current());
}

Result<> DeraReviMobile::sendEmailLastTransactionICCTags(const EmailRoute& route) const {
  return lastTransactionICCTagsString().and_then([&](const std::string& listing) {
    return receipt_delivery::sendEmailData(engine(), "Last Transaction Chip Data", listing, route);
  });
}

Result<> DeraReviMobile::airPrintLastTransactionReceipt(const TextManager& textManager, const PrintRoute& route,
                                                        bool merchantReceipt) const {
  return receipt_delivery::printReceipt(engine(), Last::transaction, route, textManager, merchantReceipt);
}

Result<> DeraReviMobile::airPrintLastLinkedRefundReceipt(const TextManager& textManager, const PrintRoute& route,
                                                         bool merchantReceipt) const {
  return receipt_delivery::printReceipt(engine(), Last::linkedRefund, route, textManager, merchantReceipt);
}

Result<> DeraReviMobile::airPrintSignatureReceipt(const TextManager* textManager, const PrintRoute& route) const {
  // textManager is a pointer here, so it can be null, where the other receipts take a reference.
  return receipt_delivery::printSignatureReceipt(engine(), route, textManager);
}

bool DeraReviMobile::areLastTransactionICCTagsAvailable() const {
  return engine().properties()->areLastTransactionICCTagsAvailable();
}

Result<std::vector<std::string>> DeraReviMobile::lastTransactionICCTags() const {
  return receipt_delivery::chipDataLines(engine());
}

Result<std::string> DeraReviMobile::lastTransactionICCTagsString() const {
  return receipt_delivery::chipDataText(engine());
}

bool DeraReviMobile::canSendSms() const { return receipt_delivery::canSendSms(engine()); }

bool DeraReviMobile::canSendEmail() const { return receipt_delivery::canSendEmail(engine()); }

// Location.

void DeraReviMobile::initialiseLocationManager() const { engine().location->enable(); }

bool DeraReviMobile::isTransactionTrackingEnabled() const { return engine().location->isEnabled(); }

// Starting and stopping go through the engine, not straight to its location object as the two
// methods above do.
void DeraReviMobile::startUpdatingLocation() const { engine().startUpdatingLocation(); }

void DeraReviMobile::stopUpdatingLocation() const { engine().stopUpdatingLocation(); }

std::optional<platform::Location> DeraReviMobile::getLatestLocation() const { return engine().getLatestLocation(); }

}  // namespace tessaro::derarevi

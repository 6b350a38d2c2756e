/*
 * Leads one card payment at a time through a Bluetooth reader: prompt, card, the card's first
 * decision, the application's consent, the online request, the card's final decision and the
 * report. The state of `transaction_` decides what an insertion, a removal or an answer does. A
 * transaction is replaced and not reset, and callbacks wrapped by `forThisTransaction` fall silent
 * once theirs has been replaced. `finalizeCompletedTransaction` holds the report back until the
 * card is out and the transaction has settled.
 */
#include "tessaro/corvaflint/readers/bluetooth_flow.h"

#include <limits>
#include <utility>

#include "tessaro/core/encoding.h"
#include "tessaro/corvaflint/readers/melvo_display.h"
#include "tessaro/corvaflint/readers/melvo_template.h"
#include "tessaro/corvaflint/readers/swipe.h"
#include "tessaro/corvaflint/rest/api_resource.h"
#include "tessaro/corvaflint/rest/session_manager.h"
#include "tessaro/melvo/command_executor.h"
#include "tessaro/melvo/manager.h"

namespace tessaro::corvaflint {
namespace {

using Message = CFTEMVMessage;
using Template = CFTMelvoTemplate::Type;
using melvo::MPIResponseData;
using melvo::sharedManager;

constexpr std::uint64_t kPurchase = 0;
constexpr std::uint64_t kUsDollar = 840;
constexpr int kTapsBeforeDip = 3;

void displayTextOnReader(std::string_view text) { sharedManager().displayText(layOutForDisplay(text), {}); }
void clearScreen() { displayTextOnReader("Ready"); }
void abortReader() { melvo::MPICommandExecutor::abortWithCompletion({}); }

// Switched on when a payment begins and off when its outcome is reported; the ATR and track 3 stay
// off throughout.
void cardStatus(bool wantsEvents) {
  sharedManager().cardStatus(wantsEvents, /*enableAtr=*/false, wantsEvents, wantsEvents, /*enableTrack3=*/false, {});
}

/// An amount that is no count of cents becomes one that no command can carry.
std::uint64_t centsOf(const CFTEMVTransaction& transaction) {
  // A missing amount is read as a default `Decimal`. A count of -1 fails the test and becomes the
  // largest 64-bit value.
  const auto cents = CFTAPIResource::centsFromDecimal(transaction.amount.value_or(Decimal())).toInteger();
  return cents && *cents >= 0 ? static_cast<std::uint64_t>(*cents) : std::numeric_limits<std::uint64_t>::max();
}

std::string outcomeText(const CFTEMVTransaction& transaction) {
  switch (transaction.result) {
    case CFTEMVResultApproved:
      return "Approved";
    case CFTEMVResultError:
      return "Errored: " + transaction.error.value_or(Error{}).description;
    case CFTEMVResultCancelled:
      return "Cancelled";
    // A result without a case of its own also shows as declined.
    default:
      return "Declined";
  }
}

/// Nothing unless it is hexadecimal.
std::optional<std::string> responseTlvOf(const Value& reply) {
  // The TLV is looked for inside `options` if that is a map; otherwise the reply must have a
  // textual `status`, and the TLV is taken from the top level. `{"options": {"response_tlv":
  // "0A1B"}}` gives "0A1B", while "0A1G" in its place gives nothing.
  const bool hasOptions = reply["options"].map() != nullptr;
  if (!hasOptions && !reply["status"].text()) return std::nullopt;
  const auto tlv = (hasOptions ? reply["options"] : reply)["response_tlv"].text();
  return tlv && fromHex(*tlv) ? tlv : std::nullopt;
}

bool hasChip(const melvo::CardData& card) {
  // The first digit of the service code tells chip cards apart: 201 has a chip, 101 has none. A
  // card without a readable code counts as having none, so its swipe is let through.
  if (!card.track2Data || !card.track2Data->serviceCode) return false;
  const auto digit = card.track2Data->serviceCode->firstDigit;
  return digit == 2 || digit == 6;
}

}  // namespace

template <typename Action>
auto BluetoothFlow::forThisTransaction(Action action) {
  // The transaction is captured weakly, because such a callback is also stored in the transaction
  // itself as `onVoidAnswered`; a strong pointer there would keep it alive for good. An expired
  // one locks to null and matches no current transaction.
  return [this, asker = std::weak_ptr(transaction_), action](auto&&... arguments) {
    if (asker.lock() == transaction_) action(arguments...);
  };
}

// Starting and stopping.

Result<> BluetoothFlow::beginEMVTransactionWithAmount(const Decimal& amount, const Value& chargeDictionary) {
  const auto& session = CFTSessionManager::sharedInstance();
  const bool takesTaps = session.isNFCMerchantAccount && currentReader_ == ReaderCode::melvo010;
  // Without chip or tap acceptance the request becomes a plain swipe. The amount is not used, and
  // the card arrives through `readerCardResponse`.
  if (!takesTaps && !session.isEMVMerchantAccount) {
    beginSwipe();
    return {};
  }
  retireTransaction();
  // `lastChipTransaction_` keeps hold of it after `transaction_` has moved on, for a signature
  // that comes later.
  transaction_ = lastChipTransaction_ = std::make_shared<CFTEMVTransaction>(amount, chargeDictionary);
  // The answer to a void may be the last thing the report was waiting for, so the report is tried
  // again then.
  transaction_->onVoidAnswered = forThisTransaction([this] { finalizeCompletedTransaction(); });
  transaction_->currentState = takesTaps ? CFTEMVStateTapAgain : CFTEMVStateWaitingForDip;
  currentReaderState_ = takesTaps ? ReaderState::waitingForTap : ReaderState::waitingForDip;
  // The application may cancel from inside the prompt.
  const auto listen = forThisTransaction([this] {
    cardStatus(true);
    startReading(true);
  });
  if (takesTaps) {
    delegate_.tell(&Events::emvMessage, Message::tapDipOrSwipe);
  } else {
    displayTransactionMessage(Message::dipOrSwipe);
  }
  listen();
  return {};
}

void BluetoothFlow::beginSwipe() {
  retireTransaction();
  // In this state an inserted card only brings the swipe prompt again and is never read.
  transaction_->currentState = CFTEMVStateSwipeOnly;
  currentReaderState_ = ReaderState::waitingForSwipe;
  cardStatus(true);
  displayTransactionMessage(Message::useSwipe);
}

void BluetoothFlow::retireTransaction() {
  // An outcome not yet reported goes out now, without waiting for the card's removal, since
  // nothing could report it once the transaction is replaced.
  finishTransaction();
  // A start that is still waiting would take the next card.
  if (!transaction_->hasEnded() && transaction_->amount) abortReader();
  dropTransaction();
}

void BluetoothFlow::retireTransactionForNewSession() {
  // Kept across sessions, because replacing it would make the flow ignore the confirmation when it
  // arrives.
  if (!transaction_->hasEnded() && transaction_->needsOnlyConfirmation()) return;
  retireTransaction();
}

void BluetoothFlow::dropTransaction() {
  // The blank successor is in place before `abandon` runs, so any callback this sets off already
  // finds its transaction replaced.
  std::exchange(transaction_, std::make_shared<CFTEMVTransaction>())->abandon();
  tapAttempts_ = 0;
  onlineProcessTLV_.clear();
}

void BluetoothFlow::cancelTransaction() {
  // An approval that has not been reported cannot be cancelled, or its outcome would be lost.
  // Otherwise the transaction is dropped, and the application hears the `cancelled` message from
  // here, not an `emvTransactionResult`.
  if (transaction_->isApproved() && !transaction_->isReported()) return;
  dropTransaction();
  clearScreen();
  abortReader();
  delegate_.tell(&Events::emvMessage, Message::cancelled);
}

void BluetoothFlow::clearTransactionResultAndDisconnect() {
  // Drops only what is over: a running transaction stays, and so does an approval still to be
  // reported.
  if (transaction_->hasEnded() && (transaction_->isReported() || !transaction_->isApproved())) dropTransaction();
  currentReaderState_ = ReaderState::disconnected;
}

void BluetoothFlow::readerLost() {
  // A lost reader can send no removal event, so the card counts as gone; otherwise an ended
  // transaction would wait for its removal. The order of the tests matters: one that needs only
  // confirmation is left alone before having gone online counts as a decline. A transaction still
  // waiting for its first card is left as it is.
  hasCardInserted_ = false;
  if (transaction_->hasEnded()) return finalizeCompletedTransaction();
  if (transaction_->needsOnlyConfirmation()) return;
  if (transaction_->hasGoneOnline()) return conclude(CFTEMVResultDeclined, kCardRemoved.localized());
  if (isIn(CFTEMVStateCardInserted) || !onlineProcessTLV_.empty()) cancelTransaction();
}

// Read when the next start is sent; a start already with the reader keeps its old amount.
void BluetoothFlow::emvTransactionAmount(const Decimal& amount) { transaction_->amount = amount; }

void BluetoothFlow::emvTransactionSignature(ByteView signature, SuccessHandler success, FailureHandler failure) {
  // Not `transaction_`, which may already be a blank or a later payment when the signature comes.
  lastChipTransaction_->sendSignatureData(signature, std::move(success), std::move(failure));
}

// Cards.

void BluetoothFlow::cardStatusChange(melvo::MelvoManager& /*manager*/, const melvo::CardData& card) {
  const melvo::CardStatus& status = card.cardStatus;
  printLog({"-[CFTBluetoothReader melvoManager:cardStatusChange:]", " - Is card present? ",
            upperYesOrNo(status.isCardPresent), " - Is EMV Compatible? ", upperYesOrNo(status.isEMVCompatible),
            " - Is MSR Available? ", upperYesOrNo(status.isMSRDataAvailable), " - Is Track1 Available? ",
            upperYesOrNo(status.isTrack1DataAvailable), " - Is Track2 Available? ",
            upperYesOrNo(status.isTrack2DataAvailable)});
  // One event can carry both a swipe and a card's presence. A plain swipe reports no card present,
  // so the removal branch needs `hasCardInserted_` to avoid taking it for a removal.
  if (status.isMSRDataAvailable) processSwipe(card);
  if (status.isCardPresent) return cardInserted(status.isEMVCompatible);
  if (hasCardInserted_) cardRemoved();
}

void BluetoothFlow::cardInserted(bool isEMVCompatible) {
  // Returns before `hasCardInserted_` is set, so pulling this card out again is ignored too.
  if (isIn(CFTEMVStateSwipeOnly)) return displayTransactionMessage(Message::useSwipe);
  currentReaderState_ = ReaderState::cardInserted;
  transaction_->cardState = CFTEMVCardInserted;
  hasCardInserted_ = true;
  delegate_.tell(&Events::emvCardDipped);

  const auto& session = CFTSessionManager::sharedInstance();
  if (!session.isNFCMerchantAccount && !session.isEMVMerchantAccount)
    return displayTransactionMessage(Message::useSwipe);
  // The chip has been given up on. The card has to come out first, and `cardRemoved` then asks for
  // the swipe.
  if (isIn(CFTEMVStateFallback)) return requireRemoval();
  if (!takesChip()) return;
  // Bound before the prompt is shown. Bound after it, the reading would belong to whatever
  // transaction the application had put in place from inside the callback.
  const auto read =
      forThisTransaction([this, isEMVCompatible] { isEMVCompatible ? startReading(false) : failedDip(); });
  displayTransactionMessage(Message::pleaseWait);
  read();
}

void BluetoothFlow::cardRemoved() {
  hasCardInserted_ = false;
  transaction_->cardState = CFTEMVCardRemoved;
  currentReaderState_ = ReaderState::idle;
  delegate_.tell(&Events::emvCardRemoved);

  // The usual way to the report: the outcome was known, and only the card was still in the way.
  if (transaction_->hasEnded()) return finalizeCompletedTransaction();
  switch (transaction_->currentState) {
    case CFTEMVStateFallback:
      return displayTransactionMessage(Message::useSwipe);
    case CFTEMVStateWaitingForDip:
      // After a failed dip the user is asked for the chip again; with no failure counted there is
      // no prompt.
      if (transaction_->dipAttempts > 0) displayTransactionMessage(Message::useChip);
      return;
    case CFTEMVStateCardInserted:
      // Nothing has gone online yet, so this is a cancellation. Once the state is
      // `CFTEMVStateProcessing`, pulling the card is a decline.
      return cancelTransaction();
    case CFTEMVStateProcessing:
      return conclude(CFTEMVResultDeclined, kCardRemoved.localized());
    case CFTEMVStateDeclined:
      // The online request had failed and the card's final answer was awaited, which can no longer
      // come.
      return conclude(CFTEMVResultDeclined);
    default:
      return;
  }
}

void BluetoothFlow::processSwipe(const melvo::CardData& card) {
  if (takesChip() && hasChip(card)) return displayTransactionMessage(Message::useChip);
  transaction_->dipAttempts = 0;
  tapAttempts_ = 0;
  const auto swiped = cardFromMelvo(card, isIn(CFTEMVStateFallback));
  // An unreadable swipe does not end the transaction, so the card can be swiped again.
  if (!swiped) return delegate_.tell(&Events::readerCardResponse, nullptr, swiped.error());
  clearScreen();
  delegate_.tell(&Events::readerCardResponse, *swiped, std::nullopt);
}

void BluetoothFlow::failedDip() {
  // Has to come before the test below: counting the failure is what can move the transaction into
  // fallback.
  const Message prompt = transaction_->failedDipAttempt();
  displayTransactionMessage(isIn(CFTEMVStateFallback) ? Message::removeCardForFallback : prompt);
}

void BluetoothFlow::failedTap() {
  // The first and second failures start another contactless reading. The third makes the count 3,
  // and the user is asked to dip or swipe.
  if (++tapAttempts_ >= kTapsBeforeDip) {
    transaction_->currentState = CFTEMVStateWaitingForDip;
    return displayTransactionMessage(Message::dipOrSwipe);
  }
  transaction_->currentState = CFTEMVStateTapAgain;
  // Started before the application is told, so that a cancellation from inside the callback also
  // aborts this new start.
  startReading(true);
  delegate_.tell(&Events::emvMessage, Message::tapAgain);
}

// The card's first decision.

void BluetoothFlow::startReading(bool isContactless) {
  // Data from an earlier reading must not go online on a consent given for this one.
  onlineProcessTLV_.clear();
  const auto answered = forThisTransaction(
      [this](melvo::MelvoManager&, const MPIResponseData& answer) { continueWithTransactionResponse(answer); });
  const std::uint64_t cents = centsOf(*transaction_);
  if (isContactless) return sharedManager().startContactlessTransactionWithType(kPurchase, cents, kUsDollar, answered);
  // Set before the start, so that pulling the card while it is being read counts as a
  // cancellation. A contactless start leaves the state alone.
  transaction_->currentState = CFTEMVStateCardInserted;
  sharedManager().startTransactionWithType(kPurchase, cents, kUsDollar, answered);
}

void BluetoothFlow::continueWithTransactionResponse(const MPIResponseData& answer) {
  // A late or repeated answer must not reopen a decision already taken.
  if (transaction_->hasEnded() || transaction_->hasGoneOnline()) return;
  if (!answer.isSuccess()) return takeRefusal(answer.sw());
  if (answer.tlv().empty()) return;

  const CFTCardNumber number(maskedPANIn(answer.tlv()).value_or(""));
  transaction_->cardNumber = number.last4();
  transaction_->cardType = number.cardType();
  const CFTMelvoTemplate decision(answer.tlv());
  if (decision.templateType == Template::declined) return conclude(CFTEMVResultDeclined);
  if (decision.templateType != Template::goOnline) return;
  // Doubles as the sign that consent is awaited: `goOnline` consumes it, and `readerLost` tests
  // it.
  onlineProcessTLV_ = decision.templateTLV;
  // With no insertion seen, the card must have been tapped. This later chooses between `tap_data`
  // and `dip_data`.
  if (transaction_->cardState != CFTEMVCardInserted) transaction_->cardState = CFTEMVCardTapped;
  requestConfirmation();
}

// 9F25, 9F28 and 9F30 end the transaction with an error, and 9FC2 counts as a failed tap. Any
// other word leaves the transaction as it was.
void BluetoothFlow::takeRefusal(const std::string& statusWord) {
  if (statusWord == "9F25" || statusWord == "9F28") return conclude(CFTEMVResultError, kApplicationBlocked.localized());
  if (statusWord == "9F30") return conclude(CFTEMVResultError, kCardBlocked.localized());
  if (statusWord == "9FC2") return failedTap();
  if (statusWord == "9FFF") return clearScreen();
  if (statusWord == "9F43" || statusWord == "9F44") {
    printLog({"-[CFTBluetoothReader continueWithTransactionResponse:]",
              " - Contactless Cancelled with response: ", statusWord});
  }
}

void BluetoothFlow::requestConfirmation() {
  const Value summary = Value::Map{{"last4", valueOrNull(transaction_->cardNumber)},
                                   {"cardType", static_cast<std::uint64_t>(transaction_->cardType)},
                                   {"entryMethod", static_cast<std::uint64_t>(transaction_->cardState)}};
  // The flow now rests until the application answers with `emvProcessTransaction`.
  delegate_.tell(&Events::emvCardResponse, summary);
}

// Going online.

void BluetoothFlow::emvProcessTransaction(bool isAccepted) {
  if (isAccepted) return goOnline();
  // There is nothing to refuse in a blank transaction or in one that is already over.
  if (transaction_->hasEnded() || isIn(CFTEMVStateNew)) return;
  onlineProcessTLV_.clear();
  transaction_->currentState = CFTEMVStateCancelled;
  // Ended before the card is told, so that `takeCardDecision` finds the outcome settled and does
  // not judge the card's answer. With a card inserted, `requireRemoval` then makes the report
  // wait: the answer finds the removal still due, and `cardRemoved` sends the cancellation.
  transaction_->end(CFTEMVResultCancelled, kCancelled.localized());
  continueEMVTransactionWithTLVString(std::nullopt);
  if (transaction_->cardState == CFTEMVCardInserted) requireRemoval();
}

void BluetoothFlow::goOnline() {
  // Taken out, not copied, so one reading goes online at most once. A second consent finds it
  // empty and gets an error.
  const std::string request = std::exchange(onlineProcessTLV_, {});
  if (request.empty()) return delegate_.tell(&Events::emvErrorResponse, kNoAmount.localized());
  transaction_->currentState = CFTEMVStateProcessing;
  transaction_->dipAttempts = 0;
  tapAttempts_ = 0;
  const Value::Map card{{"reader_type", static_cast<std::uint64_t>(currentReader_)},
                        {transaction_->cardState == CFTEMVCardTapped ? "tap_data" : "dip_data", request}};
  transaction_->onlineProcessWithCardParams(card,
                                            forThisTransaction([this](const Value& reply) { takeOnlineReply(reply); }),
                                            forThisTransaction([this](const Error& error) {
                                              if (transaction_->hasEnded()) return;
                                              // A failed request does not end the transaction yet.
                                              // The card is asked to finish without server data,
                                              // and its answer, or its removal, brings the
                                              // outcome.
                                              transaction_->currentState = CFTEMVStateDeclined;
                                              transaction_->error = error;
                                              continueEMVTransactionWithTLVString(std::nullopt);
                                            }));
  displayTransactionMessage(Message::processing);
}

void BluetoothFlow::takeOnlineReply(const Value& reply) {
  printLog({"-[CFTBluetoothReader emvProcessTransaction:]", reply.description()});
  // The card may have been pulled while the server was working, and that outcome stands.
  if (transaction_->hasEnded()) return;
  continueEMVTransactionWithTLVString(responseTlvOf(reply));
  if (const auto vault = reply["card"]["vault"].text()) delegate_.tell(&Events::emvTransactionVaultID, *vault);
}

void BluetoothFlow::continueEMVTransactionWithTLVString(const std::optional<std::string>& tlv) {
  melvo::OptionalTLV data;
  // Without a TLV the command carries no data, as after a cancellation, a failed request or a
  // reply with no usable TLV.
  if (const auto bytes = tlv ? fromHex(*tlv) : std::nullopt) {
    data = melvo::MPITLVObject::initWIthTag(melvo::tag::kCommandData, melvo::MPITLVParser::decodeWithBytes(*bytes));
  }
  sharedManager().continueTransaction(
      data, forThisTransaction(
                [this, tlv](melvo::MelvoManager&, const MPIResponseData& answer) { takeCardDecision(answer, tlv); }));
}

void BluetoothFlow::takeCardDecision(const MPIResponseData& answer, const std::optional<std::string>& tlv) {
  if (transaction_->hasEnded()) return finalizeCompletedTransaction();
  // Only an approved template counts; an answer with any other template, or none, is a decline.
  if (CFTMelvoTemplate(answer.tlv()).templateType != Template::approved) return conclude(CFTEMVResultDeclined);
  transaction_->currentState = CFTEMVStateApproved;
  transaction_->cardDidApprove();
  confirmOnlineWithTLVString(tlv);
}

void BluetoothFlow::confirmOnlineWithTLVString(const std::optional<std::string>& tlv) {
  // The card's approval alone is not enough: if this request fails, the payment ends as declined,
  // with the server's description in the error.
  transaction_->sendBatchTLV(tlv, forThisTransaction([this](const Value&) { finalizeCompletedTransaction(); }),
                             forThisTransaction([this](const Error& error) {
                               conclude(CFTEMVResultDeclined, kDeclined.saying(error.description));
                             }));
}

// The outcome.

void BluetoothFlow::conclude(CFTEMVTransactionResult result, std::optional<Error> error) {
  // Cleared so that a consent arriving after the outcome has nothing to send.
  onlineProcessTLV_.clear();
  transaction_->end(result, std::move(error));
  finalizeCompletedTransaction();
}

void BluetoothFlow::finalizeCompletedTransaction() {
  // May be called repeatedly, by a removal, a lost reader, or a void or batch answer. With the
  // card still in, the first call asks for its removal and the next returns silently. After the
  // removal, the report goes out if the transaction has settled; if not, a later answer calls
  // again.
  if (transaction_->isReported()) return;
  if (!isIn(CFTEMVStateCancelled)) transaction_->currentState = CFTEMVStateFinished;
  if (hasCardInserted_ && transaction_->cardState == CFTEMVCardInserted) return requireRemoval();
  if (hasCardInserted_ && transaction_->cardState == CFTEMVCardRemoveRequired) return;
  if (transaction_->isSettled()) finishTransaction();
}

void BluetoothFlow::finishTransaction() {
  // A copy of the pointer, because the application may replace `transaction_` from inside the
  // report while the result is still in use.
  const Transaction transaction = transaction_;
  if (!transaction->claimReport()) return;
  // Both come first, because the application may begin the next transaction from inside the report.
  cardStatus(false);
  displayTextOnReader(outcomeText(*transaction));
  delegate_.tell(&Events::emvTransactionResult, *transaction);
}

void BluetoothFlow::requireRemoval() {
  // Also tells `finalizeCompletedTransaction` that the prompt has been shown, so it is not
  // repeated.
  transaction_->cardState = CFTEMVCardRemoveRequired;
  currentReaderState_ = ReaderState::removeCard;
  displayTransactionMessage(Message::removeCard);
}

void BluetoothFlow::displayTransactionMessage(Message message) {
  // Written before the application is told. The other way round, a prompt set off from inside the
  // callback would be overwritten by this older one.
  displayTextOnReader(defaultMessageForCFTEMVMessage(message).value_or(""));
  delegate_.tell(&Events::emvMessage, message);
}

}  // namespace tessaro::corvaflint

/*
 * Takes one sale at a time through the Eclipse: a card check finds a swipe, which goes to the
 * delegate as a card, or a dip, which starts a dialogue led by the reader's requests.
 * `transaction_` holds the sale and `progress_` the stage of its dialogue, and the handlers
 * consult them because answers can come late. Commands go out through `commands_`, since the API
 * takes one at a time. The reader, the gateway and the batch data settle the outcome between them,
 * and `reportIfDue` holds it until the card is out or the reader is gone. `begin` reports what is
 * still owed before it replaces the sale.
 */
#include "tessaro/corvaflint/readers/eclipse_flow.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "tessaro/core/weak_callback.h"
#include "tessaro/corvaflint/readers/swipe.h"
#include "tessaro/corvaflint/rest/api_resource.h"
#include "tessaro/corvaflint/rest/session_manager.h"
#include "tessaro/navok/api/dar_ezude_controller.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::corvaflint {
namespace {

using Api = navok::DarEzudeController;
using Message = CFTEMVMessage;
using navok::CheckCardResult;
using navok::DisplayMessage;
using navok::TransactionResult;

constexpr auto kRemovalTime = 2s;
/// How old firmware says `notIccCard`.
constexpr auto kOldNotIccCard = static_cast<CheckCardResult>(9);
// Has a row of its own in `kPrompts` so that it stays silent. Without the row it would be shown as
// `unknown`.
constexpr auto kUnshownDisplayCode = static_cast<DisplayMessage>(20);

// A result without a row, such as `declined`, leaves the error that the transaction already has.
// The texts are also the keys for `localizedString`, so a changed text needs its translation
// changed too.
constexpr auto kResultTexts = std::to_array<std::pair<TransactionResult, std::string_view>>({
    {TransactionResult::terminated, "Transaction terminated"},
    {TransactionResult::setAmountCancelled, "Set amount cancelled"},
    {TransactionResult::capkFailure, "CAPK failure"},
    {TransactionResult::fallback, "Fallback"},
    {TransactionResult::cardBlocked, "Card blocked"},
    {TransactionResult::deviceError, "Device error"},
    {TransactionResult::cardNotSupported, "Card not supported"},
    {TransactionResult::missingChipData, "Missing chip data"},
    {TransactionResult::noEmvApplication, "No compatible EMV app found"},
    {TransactionResult::invalidChipData, "Invalid chip data"},
    {TransactionResult::conditionsNotSatisfied, "Conditions not satisfied"},
    {TransactionResult::applicationBlocked, "Application blocked"},
    {TransactionResult::cardRemoved, "Card removed"},
});

// `nothing` keeps a prompt from the delegate, while a code that has no row here is shown as
// `unknown`. Approval, refusal and removal are silent because the flow announces them itself,
// through the result and `requireRemoval`.
constexpr auto kPrompts = std::to_array<std::pair<DisplayMessage, Message>>({
    {DisplayMessage::amount, Message::amountOk},
    {DisplayMessage::amountOk, Message::amountOk},
    {DisplayMessage::approved, Message::nothing},
    {DisplayMessage::callYourBank, Message::callIssuer},
    {DisplayMessage::cardError, Message::cardError},
    {DisplayMessage::declined, Message::nothing},
    {DisplayMessage::enterAmount, Message::enterAmount},
    {DisplayMessage::enterPin, Message::enterPin},
    {DisplayMessage::incorrectPin, Message::incorrectPin},
    {DisplayMessage::insertCard, Message::insertCard},
    {DisplayMessage::notAccepted, Message::notAccepted},
    {DisplayMessage::pinOk, Message::pinAccepted},
    {DisplayMessage::pleaseWait, Message::pleaseWait},
    {DisplayMessage::processingError, Message::processingError},
    {DisplayMessage::removeCard, Message::nothing},
    {DisplayMessage::useChipReader, Message::useChip},
    {DisplayMessage::useMagStripe, Message::useSwipe},
    {DisplayMessage::tryAgain, Message::tryAgain},
    {kUnshownDisplayCode, Message::nothing},
    {DisplayMessage::onlineRequired, Message::onlineRequired},
    {DisplayMessage::processing, Message::processing},
    {DisplayMessage::welcome, Message::welcome},
    {DisplayMessage::presentOneCardOnly, Message::presentOneCard},
});

template <typename Key, typename Entry, std::size_t kSize>
std::optional<Entry> lookUp(const std::array<std::pair<Key, Entry>, kSize>& table, Key key) {
  const auto row = std::ranges::find(table, key, &std::pair<Key, Entry>::first);
  return row != table.end() ? std::optional(row->second) : std::nullopt;
}

/// A card without a service code may have a chip too.
bool chippedCard(std::string_view serviceCode) {
  // A first digit of 2 or 6 marks a chip card, so "201" counts as chipped and "101" does not.
  return serviceCode.empty() || serviceCode.starts_with('2') || serviceCode.starts_with('6');
}

// False means that the API did not take the amount, and `startEMVTransaction` then does not start
// the chip.
bool setAmount(Api& api, const Decimal& amount) {
  constexpr std::string_view kUsDollar = "840";
  return api.setAmount(amount.text(), "0.00", kUsDollar, navok::TransactionType::sale);
}

}  // namespace

template <typename Action>
auto EclipseFlow::forThisTransaction(Action action) {
  // The record is held weakly, so a pending answer does not keep a replaced transaction alive. A
  // bare address would not do, as a later record could be given the same one and would then
  // receive the old answer.
  return weakCallback(weak_from_this(),
                      [asker = std::weak_ptr(transaction_), action](EclipseFlow& flow, const auto&... arguments) {
                        if (asker.lock() == flow.transaction_) std::invoke(action, flow, arguments...);
                      });
}

EclipseFlow::~EclipseFlow() { transaction_->abandon(); }

// The application's side.

void EclipseFlow::emvTransactionWithAmount(const Decimal& amount, const Value& options) {
  // Without an EMV merchant account the sale becomes a plain swipe, and the amount and the options
  // are not used.
  if (!CFTSessionManager::sharedInstance().isEMVMerchantAccount) return swipeTransaction();
  begin(CFTEMVStateWaitingForDip, std::make_shared<CFTEMVTransaction>(amount, options));
  // Kept apart from `transaction_` so that `signatureData` still reaches this sale after
  // `swipeTransaction` has put a new record in its place.
  lastChipTransaction_ = transaction_;
  show(Message::dipOrSwipe);
}

void EclipseFlow::swipeTransaction() {
  begin(CFTEMVStateSwipeOnly, std::make_shared<CFTEMVTransaction>());
  show(Message::useSwipe);
}

void EclipseFlow::begin(CFTEMVTransactionState state, Transaction next) {
  // An outcome that still waits for its card to come out must not be taken for the new transaction's.
  report();
  transaction_->abandon();
  transaction_ = std::move(next);
  transaction_->currentState = state;
  // Has to follow the replacement, because `forThisTransaction` captures whichever record is
  // current when it is called.
  transaction_->onVoidAnswered = forThisTransaction(&EclipseFlow::reportIfDue);
  // Clears the dialogue stage and the flags for batch data, failures and a lost reader, which
  // would otherwise be taken for the new sale's.
  progress_ = {};
  dipTimer_.cancel();
  commands_.checkCard();
}

// Besides the application, `cardRemoved` calls this after a refused confirmation and `readerLost`
// after a loss before the card was confirmed. In the latter case `isReaderGone` is set already, so
// no command is sent to a reader that is gone.
void EclipseFlow::cancelTransaction() {
  const CFTEMVCardState card = transaction_->cardState;
  // While the card is to come out, the card check is what notices it.
  if (card != CFTEMVCardRemoveRequired && !progress_.isReaderGone) {
    // A check that is still waiting would otherwise be sent after the cancellation and start the
    // reader looking for a card again.
    commands_.withdrawCardCheck();
    commands_.send([](Api& api) { api.cancelCheckCard(); });
  }
  // An approval that is still to be reported stands, and its result is reported as usual.
  if (transaction_->isApproved() && !transaction_->isReported()) return;
  if (card == CFTEMVCardNone) transaction_->abandon();
  transaction_->end(CFTEMVResultCancelled, kCancelled.error());
  show(Message::cancelled);
  reportIfDue();
}

void EclipseFlow::transactionAmount(const Decimal& amount) {
  // From then on the card and the gateway have their amount.
  if (transaction_->hasGoneOnline()) return;
  // Stored as well as sent, since `startEMVTransaction` reads it from the record if the chip has
  // yet to be started.
  transaction_->amount = amount;
  commands_.send([amount](Api& api) { setAmount(api, amount); });
}

void EclipseFlow::applicationSelection(std::int64_t index) {
  if (!isInDialogue()) return;
  // An index that does not fit an `int` becomes -1. A plain cast could turn 4294967296 into 0 and
  // so choose the first application.
  commands_.send(
      [choice = std::in_range<int>(index) ? static_cast<int>(index) : -1](Api& api) { api.selectApplication(choice); });
}

void EclipseFlow::processTransaction(bool isAccepted) {
  if (progress_.dialogue != Dialogue::awaitingCardConfirmation) return;
  // Leaving the waiting stage makes a second call for the same request do nothing.
  progress_.dialogue = Dialogue::running;
  const bool goesOn = isAccepted && !transaction_->hasEnded();
  // A refusal does not end the transaction yet. The reader still returns a result, which
  // `onReturnTransactionResult` passes over in this state, and once the card is out `cardRemoved`
  // calls `cancelTransaction`.
  transaction_->currentState = goesOn ? CFTEMVStateProcessing : CFTEMVStateCancelled;
  commands_.send([goesOn](Api& api) { api.sendFinalConfirmResult(goesOn); });
}

void EclipseFlow::signatureData(ByteView signature, SuccessHandler success, FailureHandler failure) {
  lastChipTransaction_->sendSignatureData(signature, std::move(success), std::move(failure));
}

// Card checks.

void EclipseFlow::onReturnCheckCardResult(CheckCardResult result, const Value& cardData) {
  // The timer takes silence for an empty slot, so an answer of any kind stops it.
  dipTimer_.cancel();
  if (transaction_->cardState == CFTEMVCardRemoveRequired) {
    // A check that finds nothing, even for want of a reader that answers, is not worth repeating.
    return result == CheckCardResult::noCard ? cardRemoved() : commands_.checkCard();
  }
  // The answer to a check from before the dip. A further check would break the dialogue off.
  if (isInDialogue()) return;
  // Replaced before the switch, so that old firmware takes the same path as new.
  if (result == kOldNotIccCard) result = CheckCardResult::notIccCard;
  switch (result) {
    case CheckCardResult::noCard:
      return cardCheckTimedOut();
    case CheckCardResult::insertedCard:
    case CheckCardResult::notIccCard:
      return cardInserted(result == CheckCardResult::insertedCard);
    case CheckCardResult::badSwipe:
      return swipeFailedWithError("Invalid Swipe");
    case CheckCardResult::magHeadFail:
      return swipeFailedWithError("Magnetic Head Failure");
    case CheckCardResult::swipedCard:
      printLog({"-[CFTEclipseReader onReturnCheckCardResult:cardDataDict:]", " CARD SWIPED"});
      return swipedCard(cardData);
    default:
      return;
  }
}

void EclipseFlow::cardCheckTimedOut() {
  // Without a swipe time-out the wait has no end: each check that finds nothing starts the next.
  if (!swipeTimeout_) return commands_.checkCard();
  // An outcome that is on its way is the only answer.
  if (transaction_->hasGoneOnline() && !transaction_->isReported()) return;
  transaction_->abandon();
  delegate_.tell(&EclipseDelegate::eclipseSwipeTimeout);
}

void EclipseFlow::cardInserted(bool isChipReadable) {
  // A dip counts only while one is awaited. In a swipe-only sale, or after a fallback, the card in
  // the slot merely leads to another check and, where a swipe is allowed, to the prompt for one.
  if (transaction_->hasEnded() || transaction_->currentState != CFTEMVStateWaitingForDip) {
    commands_.checkCard();
    if (!transaction_->hasEnded() && transaction_->allowSwipe()) show(Message::useSwipe);
    return;
  }
  // `failedDipAttempt` supplies the prompt to show while the card comes out. No dialogue begins,
  // so if the transaction still waits for a dip, the next one starts afresh.
  if (!isChipReadable) return requireRemoval(transaction_->failedDipAttempt());

  transaction_->currentState = CFTEMVStateCardInserted;
  transaction_->cardState = CFTEMVCardInserted;
  progress_.dialogue = Dialogue::running;
  // A check that was asked for before the dip must not be sent into the dialogue.
  commands_.withdrawCardCheck();
  // The number comes first, and its arrival in `onReturnEmvCardNumber` starts the transaction
  // proper.
  commands_.send([](Api& api) { api.getEmvCardNumber(); });
  delegate_.tell(&EclipseDelegate::eclipseUpdateReaderState, ReaderState::cardInserted);
  delegate_.tell(&EclipseDelegate::eclipseEMVCardDipped);
  show(Message::pleaseWait);
}

void EclipseFlow::swipedCard(const Value& cardData) {
  // With "201" and no swipe allowed yet, the card is turned away with a request for the chip and a
  // new check begins. Once `allowSwipe` agrees, the same card is accepted.
  if (chippedCard(cardData["serviceCode"].text().value_or("")) && !transaction_->allowSwipe()) {
    commands_.checkCard();
    return show(Message::useChip);
  }
  // One sale is not paid twice.
  if (transaction_->hasGoneOnline() && !transaction_->isReported()) return commands_.checkCard();
  // The swipe is this transaction's answer, so nothing that happens later is reported for it.
  transaction_->abandon();
  const auto card = cardFromEclipse(cardData, checkForFallback());
  if (!card) return delegate_.tell(&EclipseDelegate::eclipseCard, nullptr, card.error());
  delegate_.tell(&EclipseDelegate::eclipseCard, *card, std::nullopt);
}

void EclipseFlow::swipeFailedWithError(std::string_view description) {
  // The transaction is left as it was, so the card can be swiped again at once.
  commands_.checkCard();
  delegate_.tell(&EclipseDelegate::eclipseCard, nullptr, kSwipeInvalid.saying(description));
}

// The chip dialogue.

void EclipseFlow::onReturnEmvCardNumber(const std::string& cardNumber) {
  if (!isInDialogue()) return;
  const CFTCardNumber number(cardNumber);
  transaction_->cardNumber = number.last4();
  transaction_->cardNumberFirst6 = number.first6();
  transaction_->cardType = number.cardType();
  // The sale may have been cancelled while the number was being read. The chip is then not
  // started, but the record already has the card's details for its report.
  if (transaction_->hasEnded()) return requireRemoval(Message::removeCard);
  startEMVTransaction();
}

void EclipseFlow::startEMVTransaction() {
  // The amount is copied when the command is queued, and a later one is sent by
  // `transactionAmount` behind it. With no amount the chip is started all the same, and
  // `onRequestSetAmount` passes on the reader's request for one.
  commands_.send([amount = transaction_->amount](Api& api) {
    // An amount that is refused comes back as an error, which ends the transaction.
    if (!amount || setAmount(api, *amount)) api.startEmv(0);
  });
}

void EclipseFlow::onRequestSetAmount() {
  if (isInDialogue()) delegate_.tell(&EclipseDelegate::eclipseEMVRequestAmount);
}

void EclipseFlow::onRequestTerminalTime() {
  CFTEMVTransaction::retrieveTimeWithCompletion(
      forThisTransaction([](EclipseFlow& flow, const std::optional<platform::WallTime>& time) {
        // Fetching the time takes a while, and the dialogue may be over by the time it is there.
        // If it could not be had, an empty text still answers the reader.
        if (!flow.isInDialogue()) return;
        flow.commands_.send(
            [text = time ? platform::formatDate(*time, "yyMMddHHmmss") : ""](Api& api) { api.sendTerminalTime(text); });
      }));
}

void EclipseFlow::onRequestSelectApplication(const std::vector<std::string>& applications) {
  if (isInDialogue()) delegate_.tell(&EclipseDelegate::eclipseEMVSelectAID, applications);
}

void EclipseFlow::onRequestFinalConfirm() {
  if (!isInDialogue()) return;
  // Set before the check for an ended transaction, because `processTransaction` ignores calls in
  // any other stage and the reader would be left without its refusal.
  progress_.dialogue = Dialogue::awaitingCardConfirmation;
  if (transaction_->hasEnded()) return processTransaction(false);
  const Value summary = Value::Map{{"last4", valueOrNull(transaction_->cardNumber)},
                                   {"first6", valueOrNull(transaction_->cardNumberFirst6)},
                                   {"cardType", static_cast<std::uint64_t>(transaction_->cardType)},
                                   {"entryMethod", static_cast<std::uint64_t>(CFTEMVCardInserted)}};
  delegate_.tell(&EclipseDelegate::eclipseEMVCard, summary);
}

void EclipseFlow::onRequestCheckServerConnectivity() {
  printLog({"-[CFTEclipseReader onRequestCheckServerConnectivity]"});
  // Answered without a look at the network. If the gateway then cannot be reached,
  // `onRequestOnlineProcess` gives the reader an empty answer.
  commands_.send([](Api& api) { api.sendServerConnectivity(true); });
}

void EclipseFlow::onRequestOnlineProcess(const std::string& tlv) {
  // A transaction goes to the gateway once, so a repeated request from the reader does not charge
  // again.
  if (!isInDialogue() || transaction_->hasGoneOnline()) return;
  // `answerOnlineRequest` acts only in this stage, so it has to be set before the early answer
  // below.
  progress_.dialogue = Dialogue::awaitingGateway;
  if (transaction_->hasEnded() || transaction_->currentState == CFTEMVStateCancelled) return answerOnlineRequest("");
  transaction_->onlineProcessWithCardParams(
      Value::Map{{"reader_type", static_cast<std::uint64_t>(ReaderCode::eclipse)}, {"dip_data", tlv}},
      forThisTransaction(&EclipseFlow::takeOnlineReply), forThisTransaction([](EclipseFlow& flow, const Error& error) {
        // The error is only noted here. The reader's result, which follows the empty answer, ends
        // the transaction and may put a text of its own in its place.
        if (!flow.transaction_->hasEnded()) flow.transaction_->error = error;
        flow.answerOnlineRequest("");
      }));
}

void EclipseFlow::takeOnlineReply(const Value& reply) {
  constexpr std::string_view kName = "-[CFTEclipseReader onRequestOnlineProcess:]";
  // A sale cancelled during the wait gets the empty answer, whatever the gateway replied.
  if (transaction_->hasEnded()) return answerOnlineRequest("");
  // The reader's own time-out then ends the transaction.
  if (reply.isNull()) return printLog({kName, " No Response"});
  printLog({kName, " - ", reply.description()});

  // The answer lies in the reply itself if that has a textual `status`, and otherwise under
  // `options`. A `response_tlv` that is missing or is not text is sent as an empty answer, and
  // only the second case is logged as invalid.
  const Value& source = reply["status"].text() ? reply : reply["options"];
  const auto tlv = source["response_tlv"].text();
  if (!tlv && source.contains("response_tlv")) printLog({kName, " Invalid Response"});
  answerOnlineRequest(tlv.value_or(""));
  if (const auto vault = reply["card"]["vault"].text())
    delegate_.tell(&EclipseDelegate::eclipseEMVTransactionVaultID, *vault);
}

void EclipseFlow::answerOnlineRequest(std::string tlv) {
  // Each request is answered once, and nothing is sent when the dialogue has moved on or ended
  // meanwhile.
  if (progress_.dialogue != Dialogue::awaitingGateway) return;
  progress_.dialogue = Dialogue::running;
  commands_.send([tlv = std::move(tlv)](Api& api) { api.sendOnlineProcessResult(tlv); });
}

void EclipseFlow::onRequestDisplayText(DisplayMessage message) {
  printLog({"-[CFTEclipseReader onRequestDisplayText:]", " Message: ", std::to_string(static_cast<int>(message))});
  if (message == DisplayMessage::removeCard)
    delegate_.tell(&EclipseDelegate::eclipseUpdateReaderState, ReaderState::removeCard);
  const Message prompt = lookUp(kPrompts, message).value_or(Message::unknown);
  // After a refused confirmation the reader's own prompts are held back.
  if (prompt != Message::nothing && transaction_->currentState != CFTEMVStateCancelled) show(prompt);
}

// The outcome. Batch and reversal data may come before or after the reader's result.

void EclipseFlow::onReturnTransactionResult(TransactionResult result, const Value& data) {
  printLog({"-[CFTEclipseReader onReturnTransactionResult:data:]",
            " Transaction result:", std::to_string(static_cast<int>(result)), " Data dictionary:", data.description()});
  // It may be the last word on a transaction that has been replaced.
  if (!isInDialogue()) return;
  // A transaction that has ended or been refused keeps the outcome it has, but its card must still
  // come out.
  if (!transaction_->hasEnded() && transaction_->currentState != CFTEMVStateCancelled) takeReaderResult(result);
  requireRemoval(Message::removeCard);
}

void EclipseFlow::takeReaderResult(TransactionResult result) {
  CFTEMVTransaction& transaction = *transaction_;
  if (result == TransactionResult::approved) {
    transaction.currentState = CFTEMVStateApproved;
    // Approval by the card does not report anything yet. The batch data has to be confirmed by the
    // gateway, and `cardRemoved` turns the approval into a decline if none has come by then.
    return transaction.cardDidApprove();
  }
  if (const auto text = lookUp(kResultTexts, result))
    transaction.error = kDeclined.saying(platform::localizedString(*text));
  // Once the sale has gone online, every result other than approval declines it. A `deviceError`
  // before that leads to `CFTEMVStateResultReceived` and, when the card is out, to the prompt for
  // a swipe, while the same result afterwards is a decline.
  if (result == TransactionResult::declined || result == TransactionResult::cardRemoved ||
      transaction.hasGoneOnline()) {
    transaction.currentState = CFTEMVStateDeclined;
    return transaction.end(CFTEMVResultDeclined);
  }
  // Nothing has been charged, so the sale goes on with a swipe.
  transaction.currentState = result == TransactionResult::fallback ? CFTEMVStateFallback : CFTEMVStateResultReceived;
}

void EclipseFlow::onReturnBatchData(const std::string& tlv) {
  static constexpr std::string_view kName = "-[CFTEclipseReader onReturnBatchData:]";
  printLog({kName});
  // Asks whether a dialogue has begun, not whether it is running, because the data may come after
  // the result has closed it.
  const bool isWanted = progress_.dialogue != Dialogue::notBegun && !transaction_->hasEnded() &&
                        transaction_->currentState != CFTEMVStateCancelled;
  // The flag is set only for data that is wanted, and before it is sent, so a second delivery is
  // dropped and `cardRemoved` can tell that the first one came.
  if (!isWanted || std::exchange(progress_.hasBatchData, true)) return;
  transaction_->sendBatchTLV(tlv, forThisTransaction([](EclipseFlow& flow, const Value& reply) {
                               printLog({kName, "Successfully Batched Response: ", reply.description()});
                               flow.reportIfDue();
                             }),
                             forThisTransaction(&EclipseFlow::confirmationFailed));
}

void EclipseFlow::confirmationFailed(const Error& error) {
  printLog({"-[CFTEclipseReader onReturnBatchData:]", "Batch Failed Error: ", error.description});
  // Has to be read before `end`, after which `hasEnded` no longer tells whether this failure was
  // what ended the sale. `report` uses it if the void fails too.
  progress_.hasConfirmationFailed = !transaction_->hasEnded();
  transaction_->end(CFTEMVResultDeclined, transaction_->error.value_or(kDeclined.localized()));
  reportIfDue();
}

void EclipseFlow::onReturnReversalData(const std::string& /*tlv*/) {
  printLog({"-[CFTEclipseReader onReturnReversalData:]"});
  // Reversal data that arrives before this sale has had a dialogue does not belong to it.
  if (progress_.dialogue == Dialogue::notBegun) return;
  transaction_->end(CFTEMVResultDeclined);
  reportIfDue();
}

// A first failure on a live link asks for the card and keeps the reader. A second one, or a dead
// link, is handled as a lost reader.
void EclipseFlow::readerFailed(Error error, bool isLinkDead) {
  // No sale is waiting for this record's outcome.
  if (transaction_->currentState == CFTEMVStateNew) transaction_->abandon();
  // The card has had its say, and the gateway's answer decides.
  if (!transaction_->needsOnlyConfirmation()) transaction_->end(CFTEMVResultError, std::move(error));
  // If the check for the card's removal fails as well, so would every further one.
  if (isLinkDead || std::exchange(progress_.hasReaderFailed, true)) {
    show(Message::removeCard);
    return readerLost();
  }
  requireRemoval(Message::removeCard);
}

void EclipseFlow::readerLost() {
  const bool hadChip = progress_.dialogue != Dialogue::notBegun;
  // Set before anything is reported, since `reportIfDue` would otherwise wait for a removal that
  // nobody can notice now.
  progress_.isReaderGone = true;
  if (hadChip) progress_.dialogue = Dialogue::over;
  commands_.clear();
  dipTimer_.cancel();
  // A sale that waits only for its confirmation stays open here, and the gateway's answer reports
  // it later.
  if (transaction_->hasEnded() || transaction_->needsOnlyConfirmation()) return reportIfDue();
  if (!hadChip) return transaction_->abandon();
  // If the reader goes before the card is confirmed, the sale counts as cancelled. Once
  // `processTransaction` has accepted the card, or the sale has gone online, it counts as
  // declined.
  if (!transaction_->hasGoneOnline() && transaction_->currentState != CFTEMVStateProcessing) return cancelTransaction();
  transaction_->end(CFTEMVResultDeclined, kCardRemoved.localized());
  reportIfDue();
}

void EclipseFlow::requireRemoval(Message prompt) {
  // After an unreadable dip there is no dialogue to close, and the stage stays at `notBegun`, so
  // `readerLost` still sees a sale without a chip.
  if (isInDialogue()) progress_.dialogue = Dialogue::over;
  transaction_->cardState = CFTEMVCardRemoveRequired;
  commands_.checkCard();
  show(prompt);
}

void EclipseFlow::onWaitingForCard() {
  if (transaction_->cardState != CFTEMVCardRemoveRequired) return;
  // The reader says that it is waiting for a card, which suggests an empty slot. If no check is
  // answered within two seconds, the card is taken to be out.
  dipTimer_ = platform::RunLoop::main().postAfter(kRemovalTime, forThisTransaction(&EclipseFlow::cardRemoved));
}

void EclipseFlow::cardRemoved() {
  printLog({"-[CFTEclipseReader cardRemoved]"});
  // The delegate may begin another sale while it is told of the removal. The copy keeps this
  // record alive and shows afterwards whether it is still the current one.
  const Transaction transaction = transaction_;
  transaction->cardState = CFTEMVCardRemoved;
  // Batch data comes before the reader answers the next command, or never.
  if (transaction->currentState == CFTEMVStateApproved && !progress_.hasBatchData)
    transaction->end(CFTEMVResultDeclined);
  delegate_.tell(&EclipseDelegate::eclipseEMVCardRemoved);
  if (transaction != transaction_) return;
  if (transaction->hasEnded()) return reportIfDue();
  switch (transaction->currentState) {
    // Still waiting for a dip means that the last one could not be read, so the chip is asked for
    // again.
    case CFTEMVStateWaitingForDip:
      return show(Message::useChip);
    case CFTEMVStateResultReceived:
    case CFTEMVStateFallback:
      return show(Message::useSwipe);
    case CFTEMVStateCancelled:
      return cancelTransaction();
    default:
      return;
  }
}

void EclipseFlow::reportIfDue() {
  // Both conditions can be met last, so this is called after a confirmation, a void, a removal and
  // a loss, and does nothing until they hold together.
  if (transaction_->isSettled() && (transaction_->cardState == CFTEMVCardRemoved || progress_.isReaderGone)) report();
}

void EclipseFlow::report() {
  const Transaction transaction = transaction_;
  // `begin` comes here directly, without waiting for the card, and `claimReport` decides whether
  // this record still owes a report.
  if (!transaction->claimReport()) return;
  // The charge may stand, so this is no plain decline.
  if (transaction->hasVoidFailed()) {
    // If the confirmation failed and the void did too, the result is `CFTEMVResultNone` with
    // `kOutcomeUnknown`. If only the void failed, it is an error and keeps the error text it had.
    transaction->result = progress_.hasConfirmationFailed ? CFTEMVResultNone : CFTEMVResultError;
    if (progress_.hasConfirmationFailed) transaction->error = kOutcomeUnknown.localized();
  }
  delegate_.tell(&EclipseDelegate::eclipseTransactionResult, *transaction);
}

}  // namespace tessaro::corvaflint

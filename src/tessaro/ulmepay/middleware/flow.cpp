/*
 * Takes one transaction at a time through the reader and the gateway. A start command goes out,
 * parseStartTransInfo takes the reader's answer, and takeCard either sends the card data to the
 * gateway or ends the sale on the reader. The gateway's answer arrives in
 * delegateTransactionCompleted, which sends a picture or a finish command, and takeFinishReply
 * settles the result. The steps share helper_.current and the link's status, which says what kind
 * of reply is expected next. Outcomes are reported through end(), and the transactionCompleted
 * flag keeps a transaction from being reported twice.
 */
#include "tessaro/ulmepay/middleware/flow.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/weak_callback.h"

namespace tessaro::ulmepay {
namespace {

using Response = TenderStationTransactionResponse;

// The reader's reply codes, which are its first byte's hexadecimal digits read as a decimal number.
constexpr int kChipGoesOnline = 42;
constexpr int kChipDeclined = 43;
constexpr int kContactlessApproved = 44;
constexpr int kContactlessDeclined = 45;
// Not a result: parseStartTransInfo drops it and goes on waiting.
constexpr int kStillWaiting = 46;
constexpr int kQuickChip = 52;
constexpr int kSwipedOrKeyed = 53;
constexpr int kContactlessGoesOnline = 54;

// The first byte of a status word by which the reader gives up. For A0 the second byte is an index
// into the texts of readersEnding.
constexpr std::uint8_t kEndedByReader = 0xA0;
constexpr std::uint8_t kRefusedByReader = 0xB0;
// These two are looked for in the second byte of the reply to a finish command.
constexpr std::uint8_t kCardError = 0x03;
constexpr std::uint8_t kCardRemoved = 0x04;
constexpr std::array<std::uint8_t, 2> kAcknowledgment{0, 0};

// Whole status words, tested before readersEnding. That order gives B000 its own text here instead
// of "Invalid Command".
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 5> kFailures{
    {{0xF001, "Low battery, can't start the transaction"},
     {0xF002, "Device is Tampered"},
     {0xF003, "Device needs a reset"},
     {0xF000, "Device is malfunction"},
     {0xB000, "Device Security Error"}}};

constexpr std::string_view kApprovalImage = "04.bmp";
constexpr std::string_view kDeclineImage = "05.bmp";
constexpr std::string_view kInvalidPinImage = "14.bmp";
constexpr std::string_view kContactlessDeclineImage = "24.bmp";
constexpr int kInvalidPinError = 89155;

constexpr std::string_view kCancelled = "Transaction Cancelled";
constexpr std::string_view kNoDevice = "No devices connected";

// Cuts off the two length bytes and the check byte. A frame with no room for them gives an empty
// payload.
ByteView payloadOf(ByteView frame) { return frame.size() < 3 ? ByteView{} : frame.subspan(2, frame.size() - 3); }

// The payload must have at least one byte. The byte 0x53 becomes the text "53" and then the number
// 53.
int replyCodeOf(ByteView payload) { return leadingInt32(toHexUpper(payload.first(1))); }

std::optional<Tags> tagsOf(ByteView payload) {
  return TenderStationCastleTLVParser::parseTag(toHexUpper(payload.subspan(1)));
}

std::string commandOf(const Transaction& transaction) { return toLower(fieldOf(transaction.given, "command")); }

Response failure(std::string_view reason) {
  debugLog(reason);
  Response response;
  response.Error = reason;
  return response;
}

/// For a reply that is a status word by which the reader gives up.
std::optional<Response> readersEnding(std::uint8_t kind, std::uint8_t reason) {
  // The reason is the index, so A0 01 is "Transaction Timeout", and a reason past the end of the
  // list becomes "Payment Error". Only the status is filled in; the error stays empty.
  constexpr std::array<std::string_view, 5> kEndings{"Payment Error", "Transaction Timeout", kCancelled, "Card Error",
                                                     "Card Removed"};
  if (kind != kEndedByReader && kind != kRefusedByReader) return std::nullopt;
  Response response;
  if (kind == kEndedByReader) response.Status = kEndings[reason < kEndings.size() ? reason : 0];
  if (kind == kRefusedByReader) response.Status = reason == 1 ? "Command Timeout" : "Invalid Command";
  return response;
}

// Shared beyond the single transaction: readCard stores the type there, and it serves as the
// fallback when a reply does not tell how the card was read.
StartTransType previousType() { return TenderStationFallBackSingleton::sharedManager().get().startTransType; }

// The chip codes settle the type alone, and code 53 needs the entry mode in tag 9F39 to tell keyed
// from swiped. For code 54 a mode of 91, or a reply without tags, means the contactless stripe,
// and 7 means the contactless chip. Whatever remains undecided keeps the previous type.
StartTransType typeOfOnlineRead(int code, const std::optional<Tags>& tags) {
  const std::string_view entryMode = tags ? fieldOf(*tags, "9F39") : "";
  if (code == kChipGoesOnline || code == kQuickChip) return StartTransType::chip;
  if (code == kSwipedOrKeyed) return entryMode == "01" ? StartTransType::keyed : StartTransType::swipe;
  if (code != kContactlessGoesOnline) return leadingInt32(entryMode) == 1 ? StartTransType::keyed : previousType();
  if (!tags || leadingInt32(entryMode) == 91) return StartTransType::contactlessStripe;
  if (leadingInt32(entryMode) != 7) return previousType();
  debugLog("NFC contactless icc transaction performed");
  return StartTransType::contactlessChip;
}

bool isQuickChip() { return TenderStationMiddlewareSettings::getInstance().get().isQuickChipSupported; }

}  // namespace

// The request is kept twice: given is what the command and a restart are read from, while
// holdTransInfoDict is combined with the card's tags in readCard.
TransactionPtr TransactionFlow::makeTransaction(FormRequest request, Completion<Outcome> completion) const {
  return std::make_shared<Transaction>(Transaction{.given = request,
                                                   .holdTransInfoDict = request,
                                                   .completion = std::move(completion),
                                                   .startTransType = previousType()});
}

void TransactionFlow::startTransaction(FormRequest request, Completion<Outcome> completion,
                                       bool changeInterfaceRequire) {
  // Request and completion are copied here, because the branch for a void still has to hand them
  // on.
  const TransactionPtr transaction = makeTransaction(request, completion);
  const std::string command = commandOf(*transaction);
  const std::string refNum(fieldOf(request, "refnum"));
  // A refusal ends only the new transaction. The current one is left alone until a start command
  // has been built and replaceCurrent is called.
  if (isUpdating_()) return end(*transaction, failure("Device is updating"));
  // Comes before the test of the connection, since a void goes to the gateway and can do without
  // the reader.
  if (contains(command, "void")) return voidTransaction(refNum, std::move(request), std::move(completion));
  if (!link_->isConnected()) return end(*transaction, failure(kNoDevice));
  if (contains(command, "refund")) {
    // A refund by reference number never becomes the current transaction, so its result does not
    // wait for the reader. The callback holds the flow and the transaction alive until the answer
    // comes.
    return helper_.sendRefundTrans(refNum, [self = shared_from_this(), transaction](Response response) {
      self->end(*transaction, std::move(response));
      self->helper_.deliverDeferred();
    });
  }

  const auto settings = TenderStationMiddlewareSettings::getInstance().get();
  const auto start = buildStartTransCmd(request, changeInterfaceRequire, settings, platform::wallTime());
  if (!start) {
    debugLog("Start Transaction Data is nil");
    return end(*transaction, failure("Invalid transaction data"));
  }
  replaceCurrent(transaction);
  helper_.announce(startPrompt(settings));
  debugLog("Start transaction command: " + toHexLower(*start));
  link_->send(CastleStatus::startTransaction, *start);
}

void TransactionFlow::voidTransaction(std::string refNum, FormRequest request, Completion<Outcome> completion) {
  const TransactionPtr transaction = makeTransaction(std::move(request), std::move(completion));
  if (refNum.empty()) return end(*transaction, failure("A reference number is required to do a void transaction"));
  transaction->manualVoidTransaction = true;
  replaceCurrent(transaction);
  // Whatever card the reader may still come up with belongs to no transaction now.
  link_->status = CastleStatus::transactionClosed;
  helper_.sendVoidRelease(std::move(refNum), [self = shared_from_this(), transaction](Response response) {
    transaction->transResponse = std::move(response);
    // The outcome can be shown only while this void is still the current transaction, as
    // delegateTransactionCompleted works on that one, and only with the reader connected.
    // Otherwise the result is reported directly.
    if (transaction == self->helper_.current && self->link_->isConnected()) return self->delegateTransactionCompleted();
    self->end(*transaction, transaction->transResponse);
  });
}

// A void goes ahead at the gateway whatever follows it, so it still gets its result.
void TransactionFlow::replaceCurrent(TransactionPtr transaction) {
  // The current transaction is used without a test for null, so there must be one even before the
  // first sale. A replaced sale is marked completed without a report, and its approval is given up
  // to the helper for release.
  const TransactionPtr previous = std::exchange(helper_.current, std::move(transaction));
  if (previous->manualVoidTransaction) {
    // A void that already has its answer is reported now. One that is still at the gateway is
    // ended later by its own callback.
    if (previous->isFinishing) end(*previous, previous->transResponse);
  } else if (!std::exchange(previous->transactionCompleted, true)) {
    helper_.releaseApproval(*previous);
  }
}

// A transaction with an empty request does not count as open unless it is a void, which can be
// started from a reference number alone.
bool TransactionFlow::isOpen() const {
  return !current().transactionCompleted && (!current().given.empty() || current().manualVoidTransaction);
}

void TransactionFlow::cancelTransaction() {
  // A void cannot be called back, so it is not marked. For a sale the mark is read before the card
  // data goes to the gateway and again when the answer arrives.
  current().isTransactionCancelled = !current().manualVoidTransaction;
  const Bytes cancel = buildCancelTransCmd();
  debugLog("Start cancel device command: " + toHexLower(cancel));
  link_->send(CastleStatus::cancelTransaction, cancel);
}

void TransactionFlow::takeCancelReply() {
  link_->status = CastleStatus::transactionClosed;
  Transaction& transaction = current();
  if (transaction.manualVoidTransaction) {
    // With the answer already in, the void ends here with that answer. Without it, the callback in
    // voidTransaction reports the result.
    if (transaction.isFinishing) end(transaction, transaction.transResponse);
    return;
  }
  // While the sale is at the gateway, the cancellation takes effect with the answer.
  if (transaction.transactionCompleted || (transaction.resultSent && !transaction.isFinishing)) return;
  debugLog("\nManually cancel the transaction");
  // Reached before the data is sent or after the answer has arrived. In the second case abort()
  // releases the approval first.
  endCancelled();
}

void TransactionFlow::linkDidClose() {
  if (!isOpen()) return;
  // A void still at the gateway is left open here; its callback finds the link closed and ends it
  // then.
  if (!current().manualVoidTransaction) return abort(failure(kNoDevice));
  if (current().isFinishing) end(current(), current().transResponse);
}

// The frame must hold at least its two length bytes. Failures and endings by the reader are taken
// in any state, but card data only while a start command is being answered.
void TransactionFlow::parseStartTransInfo(ByteView frame) {
  ByteReader body(frame.subspan(2));
  if (body.atEnd()) {
    debugLog("Manually set return response to declined");
    return abort(failure("Couldn't find anyh tag data returned from the device"));
  }
  // The check byte is still part of the body, so even a one-byte payload gives a word. Once this
  // has succeeded, the frame has at least four bytes, which the indexing and replyCodeOf further
  // down depend on.
  const auto word = body.u16be();
  if (!word) return;
  for (const auto& [statusWord, reason] : kFailures) {
    if (word == statusWord) return abort(failure(reason));
  }
  if (auto ending = readersEnding(frame[2], frame[3])) {
    // Set before the ending is handled, so that a later reply is not taken for card data.
    link_->status = CastleStatus::closingTransaction;
    return abort(std::move(ending));
  }
  // A bare acknowledgment answers the previous transaction's closing picture.
  const ByteView payload = payloadOf(frame);
  if (link_->status != CastleStatus::startTransaction || current().transactionCompleted ||
      equal(payload, kAcknowledgment))
    return;
  const int code = replyCodeOf(payload);
  const bool endsOnReader = code >= kChipDeclined && code <= kContactlessDeclined;
  // After a card has been read, authTagsDict is set and only the codes 43 to 45 are still
  // accepted. A repeated online code therefore cannot send the same sale to the gateway again.
  if (code != kStillWaiting && (endsOnReader || !current().authTagsDict)) takeCard(code, tagsOf(payload));
}

void TransactionFlow::takeCard(int code, const std::optional<Tags>& tags) {
  switch (code) {
    case kChipDeclined:
      debugLog("NFC Declined transaction performed");
      return takeCardDecline(StartTransType::chip, tags, kDeclineImage);
    case kContactlessApproved:
      // Nothing goes to the gateway, so nothing is charged.
      TenderStationFallBackSingleton::sharedManager().with(
          [](auto& state) { state.startTransType = StartTransType::contactlessStripe; });
      debugLog("1st GEN AC NFC approve transaction performed");
      return endOnReader(kApprovalImage);
    case kContactlessDeclined:
      // A credit whose card has not been read yet goes to the gateway in spite of the card's
      // decline. Any other command, or a decline after the card was read, ends on the reader.
      if (current().authTagsDict || commandOf(current()) != "cc:credit") {
        return takeCardDecline(StartTransType::contactlessStripe, tags, kContactlessDeclineImage);
      }
      debugLog("1st Gen AC NFC Declined transaction performed (45)");
      return goToGateway(StartTransType::contactlessStripe, tags);
    case kQuickChip:
      link_->status = CastleStatus::quickChipResult;
      // The card is finished with the offline code Z3 straight away, without waiting for the
      // gateway. The fall-through then sends the data on, and the answer is later shown as a
      // picture only.
      if (isQuickChip()) link_->send(CastleStatus::quickChipResult, buildTag8AData("offline", StartTransType::chip));
      debugLog("EMV dip transaction performed");
      [[fallthrough]];
    default:
      return goToGateway(typeOfOnlineRead(code, tags), tags);
  }
}

void TransactionFlow::takeCardDecline(StartTransType type, const std::optional<Tags>& tags, std::string_view image) {
  // The sale is already at the gateway, so no separate decline is sent for it. Ending it also
  // releases an approval, through abort().
  if (current().resultSent) return endOnReader(kDeclineImage);
  readCard(type, tags);
  helper_.sendCCDecline(current());
  endOnReader(image);
}

void TransactionFlow::readCard(StartTransType type, const std::optional<Tags>& tags) {
  // Stored in the shared state as well, where previousType() finds it for later replies and
  // transactions.
  TenderStationFallBackSingleton::sharedManager().with([type](auto& state) { state.startTransType = type; });
  Transaction& transaction = current();
  transaction.startTransType = type;
  // Set even when the tags cannot be read, because its presence is what marks the card as read in
  // parseStartTransInfo.
  transaction.authTagsDict.emplace();
  if (!tags) return;
  transaction.authTagsDict =
      TenderStationCastleTLVParser::getStartTransDict(*tags, type, transaction.holdTransInfoDict);
  TenderStationCastleHelperMethod::checkFallbackMode(*tags);
}

void TransactionFlow::goToGateway(StartTransType type, const std::optional<Tags>& tags) {
  debugLog("Process to gateway with receieved data");
  readCard(type, tags);
  // The cancellation came while the reader was waiting for a card. Nothing has been sent yet, so
  // the sale can end here without the gateway.
  if (current().isTransactionCancelled) {
    helper_.announce(kCancelled);
    debugLog("Manually set return response to declined");
    return endCancelled();
  }
  // The callback holds the flow only weakly, so a request that is still under way does not keep it
  // alive.
  helper_.processToGateway(helper_.current, weakCallback(weak_from_this(), [](TransactionFlow& flow) {
                             flow.delegateTransactionCompleted();
                             flow.helper_.deliverDeferred();
                           }));
}

void TransactionFlow::delegateTransactionCompleted() {
  Transaction& transaction = current();
  link_->status = CastleStatus::finishTransaction;
  // Marks that the gateway's answer is in. A cancellation, a lost link or a new transaction looks
  // at this to decide whether a result can be reported at once.
  transaction.isFinishing = true;
  helper_.announce("Transaction Completed");
  if (transaction.isTransactionCancelled) return endCancelled();

  const std::string command = commandOf(transaction);
  const Outcome& response = transaction.transResponse;
  if (contains(command, "void")) showOutcome();
  // A quick-chip card has been finished already, and a refund needs no word from the issuer.
  const bool isRefund = contains(command, "credit");
  const bool hasStatus = response && response->Status;
  // With quick chip on, a refund or a chip card whose response has a status gets only a picture. A
  // swiped sale, or a response without a status, goes on to the finish command. With quick chip
  // off, every refund gets the picture.
  if (isQuickChip() ? hasStatus && (isRefund || transaction.startTransType == StartTransType::chip) : isRefund) {
    return showOutcome();
  }
  if (!isQuickChip() && response && !response->Error.value_or("").empty()) {
    debugLog("Gateway Response Error: " + *response->Error);
  }
  sendFinishCommand();
}

void TransactionFlow::showOutcome() {
  // A missing response counts as not approved and shows the decline picture.
  const bool approved = isApproved(current().transResponse);
  const Bytes display = displayImgCmd(approved ? kApprovalImage : kDeclineImage);
  debugLog((approved ? "approval image: " : "Display Decline image in transaction complete: ") + toHexLower(display));
  link_->send(CastleStatus::finishTransaction, display);
}

void TransactionFlow::sendFinishCommand() {
  Transaction& transaction = current();
  const FinishCommand finish = finishTransaction(transaction.transResponse, transaction.startTransType);
  // The frame tells the card to decline although the gateway may have approved. The approval is
  // released and the response rewritten, so that the reported outcome agrees with what the card
  // was told.
  if (finish.needsVoidRelease && !transaction.manualVoidTransaction) {
    helper_.sendVoidRelease(transaction);
    if (isApproved(transaction.transResponse)) declineAfterAll("Card Declined");
  }
  debugLog("Finish command send to device: " + toHexLower(finish.frame));
  link_->send(CastleStatus::finishTransaction, finish.frame);
}

void TransactionFlow::takeFinishReply(ByteView frame) {
  link_->status = CastleStatus::closingTransaction;
  // Held in a local pointer, because the restart below replaces the current transaction while this
  // one is still in use.
  const TransactionPtr transaction = helper_.current;
  if (transaction->transactionCompleted) return;
  if (transaction->manualVoidTransaction) return end(*transaction, transaction->transResponse);

  const ByteView payload = payloadOf(frame);
  // An empty payload has no reply code to read.
  if (!payload.empty()) takeSecondCryptogram(payload);
  if (TenderStationCastleHelperMethod::checkChangeInterfaceRequire(*transaction)) {
    debugLog("\nChange interface is true in second gen ac");
    // Marked completed before the restart, so replaceCurrent neither releases nor reports it. Its
    // completion passes to the new transaction, which starts with contactless off and reports for
    // both.
    transaction->transactionCompleted = true;
    return startTransaction(transaction->given, transaction->completion, true);
  }
  const bool cardFailed = payload.size() >= 2 && (payload[1] == kCardRemoved || payload[1] == kCardError);
  // Tested after the second cryptogram. If that has already turned the response into a decline,
  // the approval is not released a second time here.
  if (cardFailed && isApproved(transaction->transResponse)) {
    debugLog(
        "\nError code from the card is either 04 or 03, and result has been sent to gateway with an approval "
        "response. Sending void release and declines the transaction");
    declineAfterAll("Declined");
  }
  end(*transaction, transaction->transResponse);
}

void TransactionFlow::takeSecondCryptogram(ByteView payload) {
  const int code = replyCodeOf(payload);
  // Stored even when the reply has no readable tags; the set is then empty and nothing is
  // captured.
  const Tags& tags = current().secondGenACTags.emplace(tagsOf(payload).value_or(Tags{}));
  debugLog(fmt::format("second gen ac command: {}", code));
  debugLog(fmt::format("\nsecond gen ac continue payment tag:\n {}", kMask));
  const std::string command = commandOf(current());
  if (!tags.empty() && (command == "cc:sale" || command == "cc:authonly")) {
    TenderStationCastleHelperMethod::captureTrans(current(), tags);
  }
  // The card has the last word: after one of these codes the outcome is a decline, whatever the
  // gateway answered.
  if (code == kChipDeclined || code == kContactlessDeclined) {
    if (isApproved(current().transResponse)) {
      debugLog(fmt::format("\nCommand is {}, {} declined response, sending void release", code,
                           code == kChipDeclined ? "ICC" : "NFC"));
    }
    declineAfterAll("Card Declined");
  }
  changeContactlessInterface();
}

void TransactionFlow::changeContactlessInterface() {
  const Outcome& response = current().transResponse;
  // Only this error code from the gateway brings up the picture for a wrong PIN. The link's status
  // then becomes transactionClosed instead of closingTransaction.
  if (!response || leadingInt32(response->ErrorCode.value_or("")) != kInvalidPinError) return;
  const Bytes display = displayImgCmd(kInvalidPinImage);
  debugLog("Display Invalid pin img: " + toHexLower(display));
  link_->send(CastleStatus::transactionClosed, display);
}

void TransactionFlow::declineAfterAll(std::string_view error) {
  // Comes first, while the response still reads as approved. Without a response there is nothing
  // to rewrite.
  helper_.releaseApproval(current());
  Outcome& response = current().transResponse;
  if (!response) return;
  response->Result = "D";
  response->Status = "Declined";
  response->Error = error;
}

// The outcome is left empty, which tells the user that the reader ended the transaction without
// giving a reason.
void TransactionFlow::endOnReader(std::string_view image) {
  link_->send(CastleStatus::closingTransaction, displayImgCmd(image));
  abort(std::nullopt);
}

void TransactionFlow::endCancelled() {
  // Works on a copy that keeps the gateway's other fields. The stored response stays unchanged, so
  // abort() can still see an approval in it.
  Response response = current().transResponse.value_or(Response{});
  response.Status = "Cancelled";
  response.Error = kCancelled;
  abort(std::move(response));
}

void TransactionFlow::abort(Outcome outcome) {
  // Tested before the release, so that a transaction that has already ended does not lose its
  // approval to a late reply.
  if (current().transactionCompleted) return;
  helper_.releaseApproval(current());
  end(current(), std::move(outcome));
}

void TransactionFlow::end(Transaction& transaction, Outcome outcome) {
  // The first call wins and later ones do nothing, so the different paths to an ending need not
  // know of each other.
  if (std::exchange(transaction.transactionCompleted, true)) return;
  // The report is handed to the helper instead of being made here, so callers can go on using the
  // transaction after this returns. The completion is moved out of the transaction, and the link
  // is captured by itself so that the report does not depend on the flow.
  helper_.defer(
      [link = link_, completion = std::exchange(transaction.completion, nullptr), outcome = std::move(outcome)] {
        if (completion) return completion(outcome);
        link->tell(&TenderStationMiddlewareDelegate::transactionComplete, outcome);
      });
}

}  // namespace tessaro::ulmepay

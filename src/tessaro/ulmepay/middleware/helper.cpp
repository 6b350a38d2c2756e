/*
 * Takes a card's tags to the gateway and brings the answer back to the transaction that asked. The
 * answer is stored on the transaction first; then either the finishing step is scheduled, or, if
 * the transaction has ended meanwhile, its approval is released. Flags on the transaction record
 * what has been sent and released, so a late answer acts on its own transaction and not on the
 * current one. Messages for the application are queued during a step and run when
 * `deliverDeferred` is called at its end.
 */
#include "tessaro/ulmepay/middleware/helper.h"

#include <utility>

#include "tessaro/core/text.h"
#include "tessaro/platform/threads/run_loop.h"
#include "tessaro/ulmepay/gateway/network.h"
#include "tessaro/ulmepay/middleware/card_data.h"
#include "tessaro/ulmepay/middleware/commands.h"

namespace tessaro::ulmepay {
namespace {

using Helper = TenderStationCastleHelperMethod;
using Response = TenderStationTransactionResponse;

constexpr auto kFinishDelay = 2s;
constexpr int kChangeInterfaceError = 65;

bool isContactless(StartTransType type) {
  return type == StartTransType::contactlessStripe || type == StartTransType::contactlessChip;
}

// Fallback mode is tested first, so a swipe made in that mode is reported as "fallback", not
// "swipe".
std::string_view entryName(StartTransType type) {
  if (TenderStationFallBackSingleton::sharedManager().get().fallbackMode) return "fallback";
  if (type == StartTransType::swipe) return "swipe";
  if (type == StartTransType::chip) return "insert";
  return isContactless(type) ? "contactless" : "manually";
}

void addCashback(const Tags& tags, FormRequest& request) {
  std::string cashback(fieldOf(tags, "9F03"));
  if (cashback.empty() || !TenderStationMiddlewareSettings::getInstance().get().isCashbackEnable) return;
  if (cashback.size() > 4) {
    // The point goes in before the last two digits: "000000001250" becomes "0000000012.50" and is
    // sent as "12.50". Text that does not parse is replaced by a default `Decimal`.
    cashback = Decimal::parseLeading(cashback.insert(cashback.size() - 2, ".")).value_or(Decimal{}).fixedText(2);
  }
  request["cashback"] = cashback;
}

std::string chipDataForRelease(const Tags& card) {
  Tags sent;
  for (const std::string_view tag : {"95", "9F34", "9F5B"}) {
    if (!fieldOf(card, tag).empty()) sent.emplace(tag, fieldOf(card, tag));
  }
  return toJson(sent);
}

// A missing response and a response without a number both give an empty string, which callers take
// to mean that there is nothing to act on.
std::string refNumOf(const Transaction& transaction) {
  return transaction.transResponse ? transaction.transResponse->RefNum.value_or("") : "";
}

}  // namespace

// The instance is allocated and never destroyed, so references to it stay valid even while the
// program shuts down.
Helper& Helper::getInstance() {
  static auto& instance = *new Helper;
  return instance;
}

// Copies the defaults from a fresh instance. The current transaction and the queued callbacks are
// left untouched.
void Helper::initializeMiddlewareValue() {
  const Helper fresh;
  libraryVersion = fresh.libraryVersion;
  libaryMinorVersion = fresh.libaryMinorVersion;
}

TenderStationUesoapService Helper::pingedService() {
  auto& network = TenderStationUeNetworkClass::sharedManager();
  network.pingGateway();
  TenderStationUesoapService service;
  service.setHost(network.host);
  return service;
}

void Helper::processToGateway(const TransactionPtr& transaction, platform::Task delegateTransactionCompleted) {
  debugLog("Processing to gateway");
  // `authTagsDict` must hold a value here, though it may be empty. With no tags nothing is sent,
  // and the transaction goes on to its delayed finish without a gateway answer.
  if (transaction->authTagsDict->empty())
    return finishProcessingPayment(transaction, std::move(delegateTransactionCompleted));

  FormRequest& request = transaction->holdTransInfoDict;
  addCashback(*transaction->authTagsDict, request);
  request["software"] = software();
  transaction->resultSent = true;
  pingedService().runTransactionAsync(
      request, [this, transaction, next = std::move(delegateTransactionCompleted)](Response response) {
        // The captured pointer keeps the transaction alive even if `current` is replaced before
        // the answer comes.
        runTransactionComplete(transaction, std::move(response), next);
        deliverDeferred();
      });
}

void Helper::runTransactionComplete(const TransactionPtr& transaction, Response response, platform::Task next) {
  parseCreditCardInfo(*transaction->authTagsDict, transaction->startTransType, response);
  response.transactionType = entryName(transaction->startTransType);
  // Stored before the check below, because the release reads the approval and the reference number
  // from the transaction.
  transaction->transResponse = std::move(response);
  if (transaction->transactionCompleted) return releaseApproval(*transaction);
  finishProcessingPayment(transaction, std::move(next));
}

void Helper::finishProcessingPayment(const TransactionPtr& transaction, platform::Task next) {
  const CvmResult cvm = getCVMResult(*transaction->authTagsDict);
  if (auto& response = transaction->transResponse) {
    response->cvmResult = static_cast<std::int32_t>(cvm);
    // Relies on the order of `CvmResult`: `signature` and every value above it ask for a
    // signature.
    response->isSignatureRequire = cvm >= CvmResult::signature;
  }
  // Whatever ends the transaction meanwhile also releases its approval.
  platform::RunLoop::main().postAfter(kFinishDelay, [transaction, next = std::move(next)] {
    // Tested again because the transaction can end during the delay. Nothing here delivers
    // callbacks afterwards, so `next` has to deliver what it defers.
    if (!transaction->transactionCompleted) next();
  });
}

void Helper::sendCCDecline(Transaction& transaction) const {
  if (transaction.authTagsDict->empty()) return;
  transaction.resultSent = true;
  // Overwrites the command in the sale's own form, so the report carries the other fields already
  // gathered there.
  transaction.holdTransInfoDict["command"] = "cc:decline";
  transaction.holdTransInfoDict["software"] = software();
  // The card has already refused the sale; the gateway's answer to the report changes nothing.
  pingedService().runTransactionAsync(transaction.holdTransInfoDict, [](const Response& /*report*/) {});
}

void Helper::captureTrans(const Transaction& transaction, const Tags& secondGenACTags) {
  debugLog("Capturing transaction");
  if (refNumOf(transaction).empty()) return;
  pingedService().captureTransactionAsync({{"refNum", refNumOf(transaction)}, {"iccdata", toJson(secondGenACTags)}},
                                          [](const Response&) { debugLog("Capturing transaction complete"); });
}

void Helper::sendVoidRelease(Transaction& transaction) {
  // The flag is exchanged last, so a call made before a reference number exists does not use up
  // the one release. Such a call leaves `isReleased` false; the first call with a number sets it
  // and sends, and the next one returns.
  if (transaction.manualVoidTransaction || refNumOf(transaction).empty() || std::exchange(transaction.isReleased, true))
    return;
  FormRequest request{{"refNum", refNumOf(transaction)}, {"iccdata", ""}};
  // Depends on the response still showing the approval; otherwise the request goes out with empty
  // chip data and without the software field.
  if (isApproved(transaction.transResponse)) {
    if (!isMagSwipe && !isManuallyKey) request["iccdata"] = chipDataForRelease(*transaction.authTagsDict);
    request["software"] = software();
  }
  release(std::move(request), {});
}

void Helper::releaseApproval(Transaction& transaction) {
  if (isApproved(transaction.transResponse)) sendVoidRelease(transaction);
}

// Works from a bare number, so no `isReleased` flag applies: each call sends a request.
void Helper::sendVoidRelease(std::string refNum, Completion<Response> completion) {
  release({{"refNum", std::move(refNum)}, {"iccdata", ""}}, std::move(completion));
}

void Helper::release(FormRequest request, Completion<Response> completion) {
  debugLog("Sending Void Release");
  announce(ProcessTransMsg);
  pingedService().voidReleaseTransactionAsync(std::move(request),
                                              [this, completion = std::move(completion)](Response response) {
                                                debugLog(ProcessPaymentCompletedMsg);
                                                announce(ProcessPaymentCompletedMsg);
                                                // Empty when a transaction releases its own payment.
                                                // The queue is delivered after this call, so that
                                                // whatever the completion defers goes out in the
                                                // same pass.
                                                if (completion) completion(std::move(response));
                                                deliverDeferred();
                                              });
}

void Helper::sendRefundTrans(std::string refNum, Completion<Response> completion) {
  // An empty number means the current transaction's own. If that has none either, nothing is sent
  // and `completion` is not called.
  if (refNum.empty()) refNum = refNumOf(*current);
  if (refNum.empty()) return;
  debugLog("Sending Refund");
  announce("Sending refund to gateway");
  pingedService().runRefundTransAsync({{"refNum", std::move(refNum)}, {"software", software()}},
                                      [completion = std::move(completion)](Response response) {
                                        debugLog(ProcessPaymentCompletedMsg);
                                        completion(std::move(response));
                                      });
}

void Helper::checkFallbackMode(const Tags& tags) {
  // Written on every call, so a card with any other value clears the mode left by an earlier one.
  TenderStationFallBackSingleton::sharedManager().with(
      [&](auto& state) { state.fallbackMode = fieldOf(tags, "9F39") == "80"; });
}

// A contactless decline with result "D" and error code "65" gives true, unless field 9F71 starts
// with "01". The result is compared without regard to case.
bool Helper::checkChangeInterfaceRequire(const Transaction& transaction) {
  debugLog("Checking change interface require");
  const Outcome& response = transaction.transResponse;
  if (!response || !transaction.authTagsDict || !isContactless(transaction.startTransType)) return false;
  // Such a card, typically a phone, has no other interface.
  const bool isContactlessOnly = leadingInt32(fieldOf(*transaction.authTagsDict, "9F71").substr(0, 2)) == 1;
  return !isContactlessOnly && toLower(response->Result.value_or("")) == "d" &&
         leadingInt32(response->ErrorCode.value_or("")) == kChangeInterfaceError;
}

void Helper::announce(std::string_view flowMessage) {
  // Copies the text, since the view may no longer be valid when the callback runs.
  defer([text = std::string(flowMessage)] {
    platform::NotificationCenter::defaultCenter().post(kMiddlewareFlowNotification, text);
  });
}

void Helper::deliverDeferred() {
  while (!deferred_.empty()) {
    // Taken off the queue before it runs, so a callback may defer more or call this method again
    // without being run twice. Callbacks added meanwhile are run by the same loop, in order.
    const platform::Task callback = std::move(deferred_.front());
    deferred_.pop_front();
    callback();
  }
}

}  // namespace tessaro::ulmepay

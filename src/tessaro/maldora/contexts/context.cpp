/*
 * Drives an exchange with the PIN pad. A request is built from the transaction type and the
 * options and written through the host, and each response is turned into a step that sends, waits
 * or ends. Control moves by making another context current, either for good or as a call that
 * returns to `caller`, and what the next context needs is copied or shared before the switch. Card
 * transactions run through `processFinancialTransaction`, which ends in a delivered receipt or in
 * a `BadResponseRezariContext`. Parameters and receipt belong to the host's transaction, so
 * changes made by one context are seen by the next.
 */
#include "tessaro/maldora/contexts/context.h"

#include <algorithm>
#include <array>

#include "tessaro/core/text.h"
#include "tessaro/maldora/contexts/bad_response.h"
#include "tessaro/maldora/log.h"
#include "tessaro/maldora/wire/frames.h"

namespace tessaro::maldora {
namespace {

constexpr std::array<std::string_view, 7> kRetryCodes{"050", "205", "304", "305", "309", "310", "402"};
/// A final approval on other PIN pads.
constexpr std::string_view kIkomRetryCode = "051";
// On an Ikom, "051" never gets as far as this list, because `financialStep` tests for retry codes
// first.
constexpr std::array<std::string_view, 3> kFinalApprovals{codes::kApproved, "051", "052"};

// Maps a receipt value to the parameter it is posted as. Values that need a chip are posted only
// when `isEmv` is set.
struct PostedValue {
  const char* parameter;
  std::string_view receiptKey;
  bool needsChip = true;
};

constexpr PostedValue kPostedValues[]{
    {"txn_number", "TransID", false},
    {"pan_entry", "SwipeIndicator", false},
    {"cvm_indicator", "CvmIndicator", false},
    {"app_preferred_name", "AppPreferredName"},
    {"app_label", "AppLabel"},
    {"aid", "AID"},
    {"arqc", "ARQC"},
    {"tvr_arqc", "TVRARQC"},
    {"tcacc", "TCACC"},
    {"tvr_tcacc", "TVRTCACC"},
    {"tsi", "TSI"},
};

// A free function, so the pending post holds no pointer to a context that may be gone when the
// reply comes.
void logEmvPostOutcome(const Result<ByteView>& reply) {
  if (!reply) return logLine("Post of EMV data failed: {}", reply.error().description);
  logLine("Post of EMV data succeeded with data: {} bytes\n", reply->size());
}

}  // namespace

RezariContext::RezariContext(ContextHost& host, std::string_view name, std::string_view transactionType,
                             std::weak_ptr<RezariContextGroup> parent)
    : transactionType(transactionType), parent(std::move(parent)), host(host), name_(name) {}

// The request is remembered before it is written. The level 2 values move from the parameters to
// the receipt extras, unless a constructor has already removed them.
void RezariContext::process() {
  const Bytes request = getRezariRequest();
  rezariRequest = request;
  host.writeData(request);
  Fields& extras = *extraReceiptData;
  extras["TransType"] = transactionType;
  if (const auto invoice = take(params(), "level2_invoice")) extras["Level2Invoice"] = *invoice;
  if (const auto tax = take(params(), "level2_tax_amount")) extras["Level2TaxAmount"] = *tax;
}

// A separator precedes every option, even an empty one, so a field keeps its position. Type "00"
// with the options "1000" and "" gives "00", separator, "1000", separator.
Bytes RezariContext::getRezariRequest() const {
  logLine("Request Array has {} fields", requestOptions.size() + 1);
  ByteWriter request;
  request.text(transactionType);
  for (const std::string& option : requestOptions) request.text(kFs).text(option);
  return request.take();
}

void RezariContext::appendRequestOption(const OptionalText& option) { requestOptions.push_back(option.value_or("")); }

// With two options present, index 13 grows the list to 13 and leaves fields 3 to 12 empty. A field
// that exists already is overwritten. Index 0 is refused because `atIndex - 1` would wrap around.
void RezariContext::appendRequestOption(const OptionalText& option, std::size_t atIndex) {
  if (atIndex == 0) throw Exception("NSRangeException", "Request options are counted from 1");
  if (requestOptions.size() < atIndex) requestOptions.resize(atIndex);
  requestOptions[atIndex - 1] = option.value_or("");
}

bool RezariContext::isRetryCode(std::string_view code) const {
  return std::ranges::count(kRetryCodes, code) > 0 || (isIkom() && code == kIkomRetryCode);
}

// The state is set before the host switches, so the next context is complete once it is current.
// `extraReceiptData` is shared, not copied: later additions by either context reach both.
void RezariContext::branchTo(const std::shared_ptr<RezariContext>& next) {
  logLine("Branching from context {} to context {}", name(), next->name());
  next->rezariRequest = rezariRequest;
  next->isEmv = isEmv;
  next->extraReceiptData = extraReceiptData;
  host.setRezariContext(next);
}

// Sharing the modifiers replaces those that the next context set up in its own constructor. A call
// through `goSubRezariContext` leaves them alone.
Step RezariContext::goToRezariContext(const std::shared_ptr<RezariContext>& next, const REZARIResponse& response) {
  next->responseModifier = responseModifier;
  branchTo(next);
  return next->process(response);
}

Step RezariContext::goToWithLayout(const std::shared_ptr<RezariContext>& next, const REZARIResponse& response) {
  next->responseIndexDictionary = responseIndexDictionary;
  next->responseKeys = responseKeys;
  return goToRezariContext(next, response);
}

// `shared_from_this` needs a context that a `shared_ptr` already owns, so this cannot be called
// from a constructor. The callee keeps its caller alive through `caller`.
Step RezariContext::goSubRezariContext(const std::shared_ptr<RezariContext>& next, const REZARIResponse* response) {
  next->caller = shared_from_this();
  branchTo(next);
  if (response != nullptr) return next->process(*response);
  next->process();
  return Step::wait();
}

Step RezariContext::backToCallerRezariContext(const REZARIResponse& response) {
  if (!caller) return Step::done();
  logLine("Switching back to context {} from {}", caller->name(), name());
  host.setRezariContext(caller);
  return caller->process(response);
}

// `expired` is also true for a parent that was never set. Only a context with neither caller nor
// living group clears the amount and signals ready; a group may still have members to run.
void RezariContext::endContext(const REZARIResponse& response) {
  if (caller) {
    backToCallerRezariContext(response);
  } else if (parent.expired()) {
    host.transaction().transAmount.reset();
    host.callTerminalReady();
  }
}

Step RezariContext::readyIfDone(Step step) {
  if (step.isDone()) host.callTerminalReady();
  return step;
}

// The failure context gets this one's layout and keys, so that it can read the same response.
Step RezariContext::processFinancialTransaction(const REZARIResponse& response,
                                                std::string_view synchronizationResponse) {
  if (const auto step = financialStep(response, synchronizationResponse)) return readyIfDone(*step);
  const auto failure = std::make_shared<BadResponseRezariContext>(host);
  failure->longWaitCodes = {"153"};
  return readyIfDone(goToWithLayout(failure, response));
}

// The order of the tests matters: retry and reset codes count whether or not the response is
// approved, and the synchronisation code only if it is. An approved code outside `kFinalApprovals`
// ends the exchange without a receipt.
std::optional<Step> RezariContext::financialStep(const REZARIResponse& response,
                                                 std::string_view synchronizationResponse) {
  const std::string& code = response.REZARIResponseCode;
  if (isRetryCode(code)) {
    params()["is_retry"] = "true";
    const auto transactionId = valueOf(receipt(), "TransID");
    // Without a transaction number there is nothing to retry by, so the response is treated as a
    // failure.
    if (!transactionId) return std::nullopt;
    params()["txn_number"] = *transactionId;
    return Step::send(kRetryRequest);
  }
  if (code == codes::kWantsReset) return Step::send(kResetRequest);
  if (!response.isApprovedResponse) return std::nullopt;
  if (code == synchronizationResponse) return Step::send(kSynchronizationRequest);
  return std::ranges::count(kFinalApprovals, code) > 0 ? deliverApproval(response) : Step::done();
}

// The receipt must be complete before `callReceiptReady`, which hands out a copy. `postEmvData`
// reads the receipt too, so it also has to follow `fillReceipt`.
Step RezariContext::deliverApproval(const REZARIResponse& response) {
  fillReceiptStatus(receipt(), kNoError);
  fillReceipt(response);
  applyReceiptModifiers();
  if (response.REZARIResponseCode == codes::kApproved) postEmvData();
  host.callReceiptReady();
  return Step::send(kResetRequest);
}

void RezariContext::fillReceipt(const REZARIResponse& response) {
  if (response.ResponseArray.empty()) return;
  if (!responseIndexDictionary || !responseKeys) {
    return logLine("Missing information to form the receipt. Filling with default values.");
  }
  // The qualifier is needed because the member of the same name hides the free function.
  maldora::fillReceipt(receipt(), response.ResponseArray, *responseKeys, *responseIndexDictionary);
}

void RezariContext::fillAndCallReceiptReady(const REZARIResponse& response) {
  fillReceipt(response);
  host.callReceiptReady();
}

void RezariContext::applyReceiptModifiers() {
  maldora::applyReceiptModifiers(*responseModifier, host.transaction(), host.settings());
}

void RezariContext::postEmvData() {
  const auto orderId = valueOf(params(), "order_id");
  if (!orderId || !receipt().contains("TransID")) {
    return logLine("orderId and/or txnNumber missing, not posting emv data...");
  }
  Fields posted{{"order_id", *orderId}};
  for (const PostedValue& value : kPostedValues) {
    // A card not read by chip posts three of these values besides the order id, a chip card all
    // eleven. A value missing from the receipt is posted as an empty string.
    if (isEmv || !value.needsChip) posted[value.parameter] = valueOf(receipt(), value.receiptKey).value_or("");
  }
  if (!emvDataParams.empty()) logLine("Adding additional emv data from object {}", name());
  addAll(posted, emvDataParams);
  host.post(kEmvDataAddRequest, posted, logEmvPostOutcome);
}

}  // namespace tessaro::maldora

/*
 * Keeps one context current and steers it by what the PIN pad sends. An SPDH message goes through
 * the tunnel towards the gateway; another goes to the context, whose answering step is written to
 * the link or ends the context. An end leads to the group's next member, or else to a void that is
 * owed, and failing that to the ready signal. The registration number in transaction_ rises with
 * each registered context, so late answers and pauses can tell which transaction they belong to.
 */
#include "tessaro/maldora/runner.h"

#include <utility>

#include "tessaro/core/text.h"
#include "tessaro/core/weak_callback.h"
#include "tessaro/maldora/contexts/financial.h"
#include "tessaro/maldora/log.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::maldora {
namespace {

constexpr platform::Duration kPauseBeforeReset = 1s;
/// As a "pan" these choose how the card is entered, and mean nothing to the gateway.
constexpr std::string_view kEntryModes = "MCD";

bool wasReadByChip(const SPDHMessage& request) {
  const auto entryMode = request.getSubFIDElement('6', 'E');
  return entryMode == "051" || entryMode == "052";
}

}  // namespace

void ContextRunner::registerGroup(std::shared_ptr<RezariContextGroup> group) {
  group_ = std::move(group);
  // The group is stored first because contexts refer to it weakly, and it has to be alive when its
  // first member registers.
  group_->registerNextContext();
}

void ContextRunner::registerRezariContext(std::shared_ptr<RezariContext> context) {
  link_.sendIdlePing();
  // This has to come before beginTransaction, which clears the voiding sale and drops the records
  // by which retry knows that a void was approved.
  if (transaction_.voiding && !transaction_.hasDeliveredReceipt) sales_.retry(*transaction_.voiding);
  context_ = std::move(context);
  beginTransaction();
  context_->didRegister();
  // The context stays registered but not started. When the keep-alive is over, keepAliveDidEnd
  // signals busy and starts it.
  if (link_.isSendingKeepAlive()) return;
  // The replaced context's request must not go out, or go out again while this one waits for a lookup or a pause.
  link_.stopResending();
  link_.dropUnsentRequests();
  if (context_->parent.expired()) callTerminalBusy();
  startContext();
}

void ContextRunner::beginTransaction() {
  // The request parameters are carried over because they are filled in before the context
  // registers. The receipt, the cancellation and the voiding sale start afresh.
  transaction_ = {.registration = transaction_.registration + 1,
                  .vOrirerTxnParams = std::move(transaction_.vOrirerTxnParams)};
  Fields& params = transaction_.vOrirerTxnParams;
  Fields& extras = *context_->extraReceiptData;
  if (const auto orderId = valueOf(params, "order_id")) extras["ReceiptId"] = *orderId;
  if (const auto number = valueOf(params, "txn_number")) extras["TransID"] = *number;
  const auto pan = valueOf(params, "pan");
  if (pan && pan->size() == 1 && contains(kEntryModes, *pan)) params.erase("pan");
  std::optional<Sale> sale;
  if (const auto cents = context_->chargedCents()) {
    sale = Sale{.registration = transaction_.registration, .orderId = valueOf(params, "order_id"), .cents = *cents};
  }
  // Called without a sale too, since whatever begins now cuts off a sale whose receipt is still
  // owed.
  sales_.didBegin(std::move(sale));
}

void ContextRunner::startContext() {
  // The local pointer keeps the context alive while process() runs, even if another takes its
  // place in context_.
  const auto context = context_;
  if (context && !link_.isSendingKeepAlive()) context->process();
}

void ContextRunner::keepAliveDidEnd() {
  if (!context_) return;
  callTerminalBusy();
  startContext();
}

void ContextRunner::writeData(ByteView message) {
  // An acknowledgement leaves the stored request alone, so currentRequest() still returns the last
  // real one.
  if (context_ && !isAcknowledgement(message)) context_->rezariRequest = toBytes(message);
  if (asText(message) != kResetRequest || link_.isSendingKeepAlive()) return link_.send(message);

  logLine("About to send reset.  Sleep for {:f} seconds", platform::toSeconds(kPauseBeforeReset));
  // While this is set, startNextVoid refuses to begin a void that the delayed reset would run
  // into.
  isResetPending_ = true;
  // The registration is copied now and compared after the pause. If it was 7 and a new transaction
  // has made it 8, the reset is dropped, but the pending flag is cleared either way.
  afterPause(kPauseBeforeReset, [this, registration = transaction_.registration] {
    isResetPending_ = false;
    // Sent now, it would abort a transaction that began during the pause.
    if (registration == transaction_.registration) link_.send(asBytes(kResetRequest));
  });
}

std::optional<Bytes> ContextRunner::currentRequest() const { return context_ ? context_->rezariRequest : std::nullopt; }

void ContextRunner::didReceive(const REZARIResponse& message) {
  if (message.isSPDH) return carryToGateway(message);
  // The context may replace itself.
  const auto context = context_;
  follow(context ? context->process(message) : Step::done());
}

void ContextRunner::carryToGateway(const REZARIResponse& message) {
  constexpr std::size_t kHeadSize = kResponseCodeSize + 1;  // and STX
  constexpr std::size_t kTailSize = 2;                      // LRC and EOT
  if (!message.spdh || (message.isGatewayResponse && !message.spdh->isMLSPDH)) return;
  // The sizes are unsigned, so without this check a short message would wrap the subtraction
  // below. A message of just head and tail passes and posts an empty body.
  if (message.data.size() < kHeadSize + kTailSize) return;
  // The gateway would approve a sale that nobody awaits. What follows up on a message already carried still goes.
  if (transaction_.isCancellation && !message.spdh->isFollowUp()) {
    return logLine("Not carrying the PIN pad's request: the application has cancelled.");
  }
  logLine("Got SPDH.  Let's process it.");
  if (context_ && wasReadByChip(*message.spdh)) context_->isEmv = true;
  // The tail comes off first and then the head: of kHeadSize + 40 + 2 bytes, the 40 in the middle
  // are posted.
  tunnel_.httpsPostWithData(ByteView(message.data).first(message.data.size() - kTailSize).subspan(kHeadSize));
}

void ContextRunner::follow(const Step& step) {
  // The request is written before the context can end, because writeData records it in context_,
  // which contextDidEnd clears.
  if (step.kind == Step::Kind::request) writeData(step.request);
  if (step.isDone()) contextDidEnd();
}

void ContextRunner::contextDidEnd() {
  // context_ is emptied before anything else starts: startNextVoid refuses while a context is set,
  // and clearing it later would wipe out the group's next member.
  const auto context = std::exchange(context_, nullptr);
  logLine("Rezari context, {}, is done.", context ? context->name() : "(null)");
  const auto group = context ? context->parent.lock() : nullptr;
  // A context outside a group has signalled that it is ready itself.
  if (!group) return static_cast<void>(startNextVoid());
  // After an aborted child the group's remaining members are not registered, and the PIN pad goes
  // straight to a waiting void or to ready.
  if (!group->childAborted) {
    // False means that the group goes on with another member, so neither a void nor the ready
    // signal is due yet.
    if (!group->registerNextContext()) return;
    logLine("Rezari context group, {}, is done.", group->name());
  }
  // The void's end signals that the PIN pad is ready.
  if (!startNextVoid()) callTerminalReady();
}

void ContextRunner::gatewayAnsweredSale(std::uint64_t registration, const OptionalText& transId) {
  sales_.gatewayAnswered(registration, transId);
  // An approval of a sale cut off earlier may come when the PIN pad is already free.
  if (transId) startNextVoid();
}

bool ContextRunner::startNextVoid() {
  if (context_ || isResetPending_ || !link_.isUp() || !sales_.hasVoids()) return false;
  Sale sale = *sales_.takeNextVoid();
  logLine("Voiding sale {} of order {}", sale.transId.value_or(""), sale.orderId.value_or("(none)"));
  Fields& params = transaction_.vOrirerTxnParams;
  params = {{"txn_number", sale.transId.value_or("")}};
  if (sale.orderId) params["order_id"] = *sale.orderId;
  // The parameters are set before this call, which carries them into the new transaction. The two
  // steps after it need its result: didBeginVoid takes the new registration number, and a voiding
  // sale stored earlier would have been cleared.
  registerRezariContext(std::make_shared<PurchaseCorrectionRezariContext>(*this, sale.cents));
  sales_.didBeginVoid(transaction_.registration, sale);
  transaction_.voiding = std::move(sale);
  return true;
}

void ContextRunner::afterPause(platform::Duration pause, std::function<void()> rest) {
  monitor_.afterPause(pause, std::move(rest));
}

void ContextRunner::post(std::string_view request, const Fields& params, PostCompletion completion) {
  tunnel_.post(request, params, std::move(completion));
}

void ContextRunner::tellDelegate(std::function<void(VorirerDelegate&)> call) const {
  platform::RunLoop::main().post(weakCallback(settings_.vOrirerDelegate, std::move(call)));
}

void ContextRunner::signal(void (VorirerDelegate::*callback)(), bool isBusy) {
  // Without a delegate the idle timer and the keep-alive timer are left as they are, too.
  if (settings_.vOrirerDelegate.expired()) return;
  platform::setIdleTimerDisabled(isBusy);
  tellDelegate(callback);
  // The keep-alive timer is switched off while the PIN pad is busy and on again when it is ready.
  if (settings_.sendKeepAlive) link_.toggleKeepAliveTimerTo(!isBusy);
}

void ContextRunner::callTerminalBusy() { signal(&VorirerDelegate::terminalBecameBusy, true); }
void ContextRunner::callTerminalReady() { signal(&VorirerDelegate::terminalBecameReady, false); }

void ContextRunner::callReceiptReady() {
  // Set for a void's receipt as well, so that the next registration does not take the void for one
  // that was cut off and retry it.
  transaction_.hasDeliveredReceipt = true;
  const Fields& receipt = transaction_.vOrirerReceipt;
  if (transaction_.voiding) {
    return logLine("The void of sale {} ended with {}: {}", transaction_.voiding->transId.value_or(""),
                   valueOf(receipt, "ErrorCode").value_or(""), valueOf(receipt, "ErrorMessage").value_or(""));
  }
  // Closes the sale, so that the next transaction does not cut it off and have it voided.
  sales_.didTell(transaction_.registration);
  deliver(receipt);
}

void ContextRunner::deliver(const Fields& receipt) {
  // The main loop makes the call later, when transaction_ may already hold another receipt, so the
  // call takes its own copy.
  const Value copy = Value::Map(receipt.begin(), receipt.end());
  tellDelegate([copy](VorirerDelegate& delegate) { delegate.receiptReady(copy); });
}

}  // namespace tessaro::maldora

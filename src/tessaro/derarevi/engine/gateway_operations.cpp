/*
 * Cash, cheque, linked refund and close requests are checked on the caller's thread, then
 * exchanged with the gateway on a background worker that tells the engine's delegate how it went.
 * A failed check is returned or thrown before a worker starts, so the delegate hears nothing of
 * it. Cash, cheque and refund workers hand a `Report` to `runAndReport`; closes and `test` call
 * the delegate themselves. Payment workers leave their details on the engine's properties
 * snapshot, where `refundLast` looks for the last completed transaction. The tipping mode is a
 * local setting and sends nothing.
 */
#include "tessaro/derarevi/engine/gateway_operations.h"

#include "tessaro/derarevi/engine/checks.h"
#include "tessaro/derarevi/engine/engine.h"
#include "tessaro/derarevi/model/input_checks.h"
#include "tessaro/derarevi/model/transaction_utils.h"
#include "tessaro/derarevi/offline/offline_utils.h"
#include "tessaro/derarevi/properties/amount_checks.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/request/derarevi_xml.h"
#include "tessaro/derarevi/request/disposal.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::derarevi::gateway_operations {

namespace {

using Engine = DeraReviMobileImpl;
using Properties = DeraReviMobilePropertiesImpl;
using Details = TransactionDetails;

// Both parts may be filled, since a decline has a result and can bring errors too. No result means
// that the work failed or that the answer gave nothing to report as one.
struct Report {
  std::optional<TransactionResult> result;
  Errors errors;
};

using Completion = void (DeraReviMobileDelegate::*)(const std::optional<TransactionResult>&, const Errors&);

// The worker shares ownership of the engine, so the engine outlives the work even if its owner
// lets go. A failed `work` becomes a report holding that one error, so both ways out reach the
// same delegate call. The delegate is looked up after the work: one set meanwhile is the one told,
// and if it is gone the gateway exchange has still taken place.
void runAndReport(Engine& engine, Completion completion, std::function<Result<Report>(Engine&)> work) {
  platform::runInBackground([engine = engine.shared_from_this(), completion, work = std::move(work)] {
    const auto outcome = unlessDisposed([&] { return work(*engine); });
    const Report report = outcome ? *outcome : Report{.errors = {outcome.error()}};
    if (const auto delegate = engine->delegate()) std::invoke(completion, *delegate, report.result, report.errors);
  });
}

// The amount is the one requested, not one read from the response. Anything not approved is
// recorded as declined and reversed together, which `checkRefundable` has to allow for.
Details detailsOf(const RequestResponse& response, const OptionalText& amount, bool approved,
                  const Properties& properties) {
  return {.amount = amount,
          .currency = properties.currency(),
          .result = approved ? Details::Outcome::approved : Details::Outcome::declined,
          .state = approved ? Details::State::completed : Details::State::reversed,
          .deraReviReference = response.deraReviReference,
          .dateTime = TransactionUtils::getDateTime(response.dateTime, platform::wallTime()),
          .terminalIdentifier = properties.deraReviTerminalId()};
}

TransactionResult resultOf(const Details& details, const RequestResponse& response,
                           std::shared_ptr<const ReceiptData> receipt) {
  return {.transactionResult = details.result,
          .deraReviReference = details.deraReviReference,
          .amount = details.amount,
          .dateTime = details.dateTime,
          .dateTimeUTC = TransactionUtils::getDateTimeUTC(response.dateTimeUTC),
          .receiptData = std::move(receipt),
          .currency = details.currency};
}

// Cash and cheque.

bool mayStore(const Properties& properties, std::string_view amount) {
  // If the storage query itself fails, that counts as no room, and the payment is not taken
  // offline.
  return properties.isOfflineProcessingSupported() && OfflineUtils::isStorageAvailableForAmount(amount).value_or(false);
}

// Three ways lead out: a decline gives a result without a receipt, an approved or stored payment
// gives a result with one, and anything else gives errors alone. Just the second leaves details
// behind for later calls.
Result<Report> processCashChequeTransaction(Engine& engine, const CashOrCheque& payment) {
  // Cleared before anything can fail, so that a failed attempt does not leave an older transaction
  // looking like the last one.
  engine.properties()->setLastCompletedTransactionDetails(nullptr);
  const auto properties = engine.refreshProperties();
  const DeraReviXml gateway(properties);
  const auto xml =
      gateway.generateCashChequeRequestXMLWithAmount(*payment.amount, payment.reference, payment.method, payment.type);
  if (!xml) return fail(xml.error());

  const RequestResponse response = gateway.performRequestWithRequestXml(*xml);
  if (response.onlineResultCode == OnlineResult::declined) {
    return Report{resultOf(detailsOf(response, payment.amount, false, *properties), response, nullptr),
                  response.errors};
  }
  // Storing is for requests that got no answer; one that was answered but not approved goes to the
  // error branch below. A stored request falls through and is recorded as approved.
  if (response.isUnanswered() && mayStore(*properties, *payment.amount)) {
    const auto type = payment.type == Details::Type::sale ? CEMOfflineRequestTypeSale : CEMOfflineRequestTypeRefund;
    if (const auto stored = gateway.storeRequest(*xml, type, *payment.amount, payment.reference); !stored)
      return fail(stored.error());
  } else if (!response.isApproved()) {
    return Report{.errors = response.errors};
  }

  const auto details = std::make_shared<Details>(detailsOf(response, payment.amount, true, *properties));
  details->processType = payment.method;
  details->transactionType = payment.type;
  properties->setLastCompletedTransactionDetails(details);
  const auto receipt =
      std::make_shared<ReceiptData>(ReceiptData::getReceiptDataWithTransactionDetails(details, *properties));
  return Report{resultOf(*details, response, receipt)};
}

// Linked refunds.

/// An earlier attempt at this refund may have been booked, and must be taken back first.
Result<> processLinkedRefundRecoveryVoids(std::string_view deraReviReference, const DeraReviXml& gateway) {
  // The voids come from the local store, by the reference of the transaction to be refunded. With
  // none stored, the loop is skipped and the refund may go ahead.
  const SQLiteHelper store;
  const auto voids = store.getLinkedTransactionRecords(deraReviReference, CEMOfflineRequestTypeRecoveryVoid);
  if (!voids) {
    platform::console::write("Failed to retrieve linked transactions");
    return fail(voids.error());
  }
  for (const auto& record : *voids) {
    const RequestResponse response = gateway.performStoredTransactionRequest(record);
    // Without an answer it is unknown whether the earlier refund still stands, so sending another
    // could refund twice. The record stays in the store for the next attempt.
    if (response.isUnanswered()) return failWith(LibraryError::noAnswer);
    // One that stays is sent again, which does no harm.
    if (response.isApproved()) std::ignore = store.deleteTransactionRecord(record);
  }
  return {};
}

// The order matters: a declined transaction made by `detailsOf` is also marked reversed, and would
// be reported as already voided if the state were tested first.
Result<> checkRefundable(const Details& earlier) {
  if (earlier.result == Details::Outcome::declined) return failWith(LibraryError::transactionNotApproved);
  if (earlier.state == Details::State::reversed) return failWith(LibraryError::alreadyVoided);
  if (earlier.state != Details::State::completed) return failWith(LibraryError::transactionNotCompleted);
  return {};
}

// Recovery voids are sent before the earlier transaction is examined, so they go out even when the
// refund is then refused. The refund itself uses a refreshed snapshot, and its details are left on
// that one.
Result<Report> processLinkedRefund(Engine& engine, const LinkedRefund& refund) {
  engine.properties()->setLastLinkedRefundTransactionDetails(nullptr);
  const DeraReviXml gateway(engine.properties());
  auto ready = processLinkedRefundRecoveryVoids(*refund.deraReviReference, gateway);
  if (ready && refund.earlier) ready = checkRefundable(*refund.earlier);
  if (!ready) return fail(ready.error());

  const auto properties = engine.refreshProperties();
  const RequestResponse response =
      DeraReviXml(properties)
          .performRefundOnDeraReviReference(*refund.deraReviReference, refund.reference, *refund.amount);
  const bool isDecided = response.isApproved() || response.onlineResultCode == OnlineResult::declined;
  // An approval or decline without a gateway reference is handled like no decision: the errors are
  // passed on, and no details or receipt are made.
  if (!isDecided || !response.deraReviReference) return Report{.errors = response.errors};

  const auto details =
      std::make_shared<Details>(detailsOf(response, refund.amount, response.isApproved(), *properties));
  // The currency set by `detailsOf` is the configured one; the gateway's own, when given, takes
  // precedence.
  if (response.currency) details->currency = response.currency;
  details->authCode = response.authCode;
  details->iccPan = response.getPan();
  details->iccIssueNumber = response.getIssueNumber();
  details->applicationPreferredName = response.getCardScheme();
  details->processType = refund.earlier ? refund.earlier->processType : Details::ProcessType::noCardData;
  details->transactionType = Details::Type::refund;
  details->maskPan = refund.maskPan;
  // Declined refunds are kept here too, and get a receipt, unlike declined cash and cheque
  // payments. This is a separate entry from the one `refundLast` reads.
  properties->setLastLinkedRefundTransactionDetails(details);
  const auto receipt = std::make_shared<ReceiptData>(
      ReceiptData::getLinkedRefundReceiptDataWithTransactionDetails(details, *properties));
  return Report{resultOf(*details, response, receipt), response.errors};
}

// Shared end of both refund calls, reached after the operator PIN check. A missing gateway
// reference is thrown as misuse, while the other refusals are returned. `refund` is taken by value
// because the worker still needs it after the caller has returned.
Result<> refundTransactionWithReference(Engine& engine, LinkedRefund refund) {
  if (auto allowed = checks::performTmsChecksError(); !allowed) return allowed;
  if (!refund.deraReviReference) throw Exception{kInvalidArgumentException, "DeraRevi reference may not be nil."};
  if (auto sound = checks::amountAndReference(refund.amount, refund.reference); !sound) return sound;
  if (!engine.properties()->areLinkedRefundsSupported()) return failWith(LibraryError::linkedRefundsNotSupported);
  runAndReport(engine, &DeraReviMobileDelegate::refundCompleted,
               [refund = std::move(refund)](Engine& worker) { return processLinkedRefund(worker, refund); });
  return {};
}

// Closing.

/// "0", "00" or "0.00", but not "0.50" or anything else that only begins like a zero.
bool isEmptyOrZero(std::string_view amount) {
  // The character test stops at the 5 of "0.50", but it would accept "0.0.0" or a lone point, so
  // the format is tested as well.
  return amount.empty() ||
         (amount.find_first_not_of("0.") == std::string_view::npos && CEXRequest::isValidAmount(amount));
}

// The properties are read when the worker runs, not when the close was requested. The delegate
// gets back the reference the caller gave, whatever the outcome, and errors are dropped on
// approval.
void sendClose(Engine& engine, std::string deraReviReference, std::function<RequestResponse(const DeraReviXml&)> send) {
  platform::runInBackground(
      [engine = engine.shared_from_this(), reference = std::move(deraReviReference), send = std::move(send)] {
        const RequestResponse response = send(DeraReviXml(engine->properties()));
        if (const auto delegate = engine->delegate()) {
          delegate->closeTransactionCompleted(response.isApproved(), reference,
                                              response.isApproved() ? Errors{} : response.errors);
        }
      });
}

}  // namespace

// A method other than cash is treated as a cheque throughout, so callers must pass one of the two.
Result<> cashOrCheque(Engine& engine, CashOrCheque payment, OptionalTextView operatorPin) {
  auto allowed = checks::performTmsChecksError().and_then(
      [&] { return checks::amountAndReference(payment.amount, payment.reference); });
  if (!allowed) return allowed;
  const bool isCash = payment.method == Details::ProcessType::cash;
  const auto properties = engine.properties();
  if (isCash && !properties->areCashTransactionsSupported()) return failWith(LibraryError::cashNotSupported);
  if (!isCash && !properties->areChequeTransactionsSupported()) return failWith(LibraryError::chequeNotSupported);
  allowed = checks::performCurrencyChecks(isCash ? kCEMPaymentMethodCash : kCEMPaymentMethodCheque);
  // The operator PIN matters for refunds alone. Testing `allowed` first keeps a currency failure
  // from being overwritten by the PIN's result.
  if (allowed && payment.type == Details::Type::refund) {
    allowed = checks::operatorPinForRefund(*properties, operatorPin,
                                           isCash ? "processCashRefundTransaction" : "processChequeRefundTransaction");
  }
  if (!allowed) return allowed;
  runAndReport(
      engine,
      isCash ? &DeraReviMobileDelegate::cashTransactionCompleted : &DeraReviMobileDelegate::chequeTransactionCompleted,
      [payment = std::move(payment)](Engine& worker) { return processCashChequeTransaction(worker, payment); });
  return {};
}

// Having no last transaction is an ordinary error, but one of the wrong kind is thrown. The
// details go along as `earlier`, so the worker can still refuse a transaction that was voided or
// not completed.
Result<> refundLast(Engine& engine, OptionalTextView amount, std::string_view reference, OptionalTextView operatorPin) {
  const auto properties = engine.properties();
  const auto last = properties->lastCompletedTransactionDetails();
  if (!last) return failWith(LibraryError::noLastTransaction);
  if (last->transactionType == Details::Type::refund) {
    throw Exception{kInvalidArgumentException, "Cannot Refund a previously refunded transaction!"};
  }
  if (last->processType == Details::ProcessType::cash || last->processType == Details::ProcessType::cheque) {
    throw Exception{kInvalidArgumentException, "Transaction may not be Cash or Cheque."};
  }
  return checks::operatorPinForRefund(*properties, operatorPin, "refundLastCompletedTransaction").and_then([&] {
    return refundTransactionWithReference(
        engine, {last->deraReviReference, std::string(reference), last->getFullMaskPan(), OptionalText(amount), last});
  });
}

Result<> refundByReference(Engine& engine, LinkedRefund refund, OptionalTextView operatorPin) {
  return checks::operatorPinForRefund(*engine.properties(), operatorPin, "refundTransactionWithDeraReviReference")
      .and_then([&] { return refundTransactionWithReference(engine, std::move(refund)); });
}

// Two empty or zero amounts mean a void: "0.00" with "" voids, while "10.00" with "" closes for
// 10.00 with a gratuity of "0". The void path does not look at `reference`.
Result<> close(Engine& engine, std::string deraReviReference, std::string amount, std::string gratuity,
               std::string reference) {
  if (auto allowed = checks::idle().and_then(checks::performTmsChecksError); !allowed) return allowed;
  if (deraReviReference.empty()) return failWith(LibraryError::gatewayReferenceMissing);
  if (isEmptyOrZero(amount) && isEmptyOrZero(gratuity)) {
    sendClose(engine, deraReviReference,
              [=](const DeraReviXml& gateway) { return gateway.performVoidOnDeraReviReference(deraReviReference); });
    return {};
  }
  if (gratuity.empty()) gratuity = "0";
  return Utils::performAmountChecks(amount)
      .and_then([&] { return Utils::performAmountChecks(gratuity, false); })
      .map([&] {
        Utils::performReferenceChecks(reference);
        // Captured by copy, as these strings are parameters that end with this call while the
        // worker may still be waiting to run.
        sendClose(engine, deraReviReference, [=](const DeraReviXml& gateway) {
          return gateway.performCloseTransaction(deraReviReference, amount, gratuity, reference);
        });
      });
}

// `none` can be set whatever is available. If just `onDevice` is available, `onDevice` is
// accepted, `both` gives the error for both modes, and `endOfDay` gives the one for end-of-day
// tipping.
Result<bool> setTippingMode(const Engine& engine, TippingMode mode) {
  const TippingMode available = engine.properties()->isGratuitySupportAvailable();
  if (mode < TippingMode::none || mode > TippingMode::both) return false;
  if (available == TippingMode::both || mode == TippingMode::none || mode == available) {
    DeraReviMobileLocalProperties::sharedInstance().setTippingEnabled(mode);
    return true;
  }
  if (mode == TippingMode::both) return failWith(LibraryError::bothTippingModesNotAvailable);
  return failWith(mode == TippingMode::onDevice ? LibraryError::onDeviceTippingNotAvailable
                                                : LibraryError::endOfDayTippingNotAvailable);
}

// Uses newly made properties instead of the engine's snapshot, and builds the gateway on the
// caller's thread. No check comes first, so the outcome reaches the caller through the delegate
// alone.
void test(Engine& engine) {
  platform::runInBackground(
      [engine = engine.shared_from_this(), gateway = DeraReviXml(std::make_shared<Properties>())] {
        const RequestResponse response = gateway.performTest();
        if (const auto delegate = engine->delegate()) {
          delegate->testCheckComplete(response.isApproved(), response.isApproved() ? Errors{} : response.errors);
        }
      });
}

}  // namespace tessaro::derarevi::gateway_operations

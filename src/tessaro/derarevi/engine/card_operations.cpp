/*
 * Starts a sale, a refund or a reading of card details on the PIN pad. Each runs its checks in a
 * fixed order, returns the first error, and reaches the pad only when all of them have passed. The
 * handover then goes through `withFreshProperties`, which holds `engine.pinPadChange`, gives the
 * engine a new properties snapshot and puts the old one back if the pad refuses.
 */
#include "tessaro/derarevi/engine/card_operations.h"

#include "tessaro/core/text.h"
#include "tessaro/derarevi/engine/checks.h"
#include "tessaro/derarevi/engine/engine.h"
#include "tessaro/derarevi/engine/pad_connection.h"
#include "tessaro/derarevi/properties/properties_impl.h"

namespace tessaro::derarevi::card_operations {

namespace {

using Pad = std::shared_ptr<PinPad>;

// The second check runs only if the library is idle, so a request made during a transaction ends
// at the first.
Result<> terminalIsReady() { return checks::idle().and_then(checks::performTmsChecksError); }

// The pad comes last, so a wrong currency, amount or reference is reported whether or not one is
// connected.
Result<Pad> padFor(const DeraReviMobileImpl& engine, OptionalTextView amount, std::string_view reference) {
  return checks::performCurrencyChecks(kCEMPaymentMethodCard)
      .and_then([&] { return checks::amountAndReference(amount, reference); })
      .and_then([&] { return pad_connection::connectedPad(engine); });
}

/// Gives `begin` a fresh snapshot. A request that the pad refuses leaves the engine the running transaction's.
Result<> withFreshProperties(DeraReviMobileImpl& engine, const std::function<Result<>(PropertiesSnapshot)>& begin) {
  // Two requests at once must not interleave, or the refused one would put back a snapshot older than the one that
  // the accepted transaction leaves its details on.
  const std::lock_guard handingOver(engine.pinPadChange);
  // Must be read before `refreshProperties`, which replaces the engine's current snapshot.
  const auto previous = engine.properties();
  auto begun = begin(engine.refreshProperties());
  if (!begun) engine.setProperties(previous);
  return begun;
}

// Expects an amount that `padFor` has already checked, because the text becomes a number only
// here: "1250" is handed over as 1250.
Result<> hand(DeraReviMobileImpl& engine, PinPad& pad, PinPadTransactionType type, std::string_view amount,
              std::string_view reference, AmountType amountType) {
  return withFreshProperties(engine, [&](PropertiesSnapshot properties) {
    return pad.processTransaction(leadingInteger(amount), std::string(reference), type, amountType,
                                  std::move(properties));
  });
}

}  // namespace

Result<> sale(DeraReviMobileImpl& engine, OptionalTextView amount, std::string_view reference, AmountType amountType) {
  const auto pad = terminalIsReady().and_then([&] { return padFor(engine, amount, reference); });
  if (!pad) return fail(pad.error());
  // The first `*` opens the result and the second the shared pointer, which the local `pad` keeps
  // alive during the call. `*amount` relies on `padFor` having refused an absent amount.
  return hand(engine, **pad, PinPadTransactionType::sale, *amount, reference, amountType);
}

Result<> refund(DeraReviMobileImpl& engine, OptionalTextView amount, std::string_view reference, AmountType amountType,
                OptionalTextView operatorPin) {
  if (auto ready = terminalIsReady(); !ready) return ready;
  // One snapshot serves both the refund check and the operator PIN check, so the two agree even if
  // another request replaces the engine's properties in between.
  const auto properties = engine.properties();
  if (!properties->areStandaloneRefundsSupported()) return failWith(LibraryError::standaloneRefundsNotSupported);
  const auto pad = padFor(engine, amount, reference);
  if (!pad) return fail(pad.error());
  // The PIN is checked before `hand`, so a refused PIN leaves the engine's properties as they were
  // and sends nothing to the pad.
  return checks::operatorPinForRefund(*properties, operatorPin, "processRefundTransaction").and_then([&] {
    return hand(engine, **pad, PinPadTransactionType::refund, *amount, reference, amountType);
  });
}

Result<> cardDetails(DeraReviMobileImpl& engine) {
  // There is no amount or reference to check here, so the steps of `padFor` are repeated without
  // that one.
  const auto pad =
      terminalIsReady().and_then([] { return checks::performCurrencyChecks(kCEMPaymentMethodCard); }).and_then([&] {
        return pad_connection::connectedPad(engine);
      });
  if (!pad) return fail(pad.error());
  return withFreshProperties(
      engine, [&](PropertiesSnapshot properties) { return (*pad)->getCardDetails(std::move(properties)); });
}

}  // namespace tessaro::derarevi::card_operations

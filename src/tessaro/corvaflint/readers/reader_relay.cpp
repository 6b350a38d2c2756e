/*
 * Forwards reader events to the client's delegate and then logs whether the client handled them.
 * The event methods choose the log text and the delegate's method, and `pass` does the rest. A
 * finished transaction becomes two calls, its result and then a message, and a connection event
 * goes to the session manager before the client.
 */
#include "tessaro/corvaflint/readers/reader_relay.h"

#include <fmt/format.h>

#include <utility>

#include "tessaro/core/text.h"
#include "tessaro/corvaflint/rest/session_manager.h"

namespace tessaro::corvaflint {
namespace {

using Delegate = CFTReaderDelegate;

std::string describe(const std::optional<Error>& error) { return error ? error->description : "NONE"; }

/// Clients take the lack of an error for an approval.
std::optional<Error> errorOf(const CFTEMVTransaction& transaction) {
  // An error that is present is passed on even with an approval. Without one, a cancelled result
  // gives `kCancelled`, and whatever else is not approved gives `kDeclined`.
  if (transaction.error || transaction.isApproved()) return transaction.error;
  return (transaction.result == CFTEMVResultCancelled ? kCancelled : kDeclined).localized();
}

// As in `errorOf`, a result that is neither approved nor cancelled counts as declined.
CFTEMVMessage messageFor(CFTEMVTransactionResult result) {
  if (result == CFTEMVResultApproved) return CFTEMVMessage::approved;
  return result == CFTEMVResultCancelled ? CFTEMVMessage::cancelled : CFTEMVMessage::declined;
}

}  // namespace

template <typename Method, typename... Arguments>
void ReaderRelay::pass(std::string_view function, std::string_view call, Method method, const Arguments&... arguments) {
  // Locked for the whole call, so the delegate survives even if the client lets go of it inside
  // the callback.
  const auto delegate = delegate_.lock();
  if (delegate) std::invoke(method, *delegate, arguments...);
  // The delegate's default callbacks set `wasIgnored_`, which an override leaves alone. Reading it
  // also resets it, or the next handled event would be logged as unhandled too. Having no delegate
  // counts as unhandled.
  const bool isUnhandled = !delegate || std::exchange(delegate->wasIgnored_, false);
  // Written after the callback has returned, so an event that the callback raises directly is
  // logged before this one.
  printLog({"-[CFTReader ", function, "]", call, isUnhandled ? " UNHANDLED" : ""});
}

void ReaderRelay::readerIsAttached() {
  pass(named("ReaderIsAttached"), " Call to readerIsAttached", &Delegate::readerIsAttached);
}
void ReaderRelay::readerIsUpdating() {
  pass(named("ReaderIsUpdating"), "readerIsUpdating", &Delegate::readerIsUpdating);
}
void ReaderRelay::readerNotDetected() {
  pass(named("ReaderNotDetected"), " Call to readerNotDetected", &Delegate::readerNotDetected);
}
void ReaderRelay::readerIsDisconnected() {
  pass(named("ReaderIsDisconnected"), " Call to readerIsDisconnected", &Delegate::readerIsDisconnected);
}
void ReaderRelay::readerBatteryLow() {
  pass(named("ReaderBatteryLow"), " Call to readerBatteryLow", &Delegate::readerBatteryLow);
}
void ReaderRelay::readerSwipeDetected() {
  pass(named("ReaderSwipeDetected"), " Call to readerSwipeDetected", &Delegate::readerSwipeDetected);
}
void ReaderRelay::emvCardDipped() { pass(named("EMVCardDipped"), " Call to emvCardDipped", &Delegate::emvCardDipped); }
void ReaderRelay::emvCardRemoved() {
  pass(named("EMVCardRemoved"), " Call to emvCardRemoved", &Delegate::emvCardRemoved);
}
void ReaderRelay::emvAmountRequested() {
  pass(named("EMVAmountRequested"), " Call to emvAmountRequested", &Delegate::emvAmountRequested);
}

void ReaderRelay::readerConnected(bool isConnected, const std::optional<Error>& error) {
  // The session manager is told also when `isConnected` is false.
  CFTSessionManager::sharedInstance().readerHasConnected(connectedReader_());
  pass(named("ReaderConnected:withError:"),
       fmt::format(" Call to readerIsConnected:{} withError:{}", upperYesOrNo(isConnected), describe(error)),
       &Delegate::readerIsConnected, isConnected, error);
}

void ReaderRelay::readerCardResponse(const CardPointer& card, const std::optional<Error>& error) {
  // Just for the log: a missing card or missing digits give "NONE", while the client gets the card
  // pointer as it is, null included.
  const std::string last4 = (card ? card->last4() : std::nullopt).value_or("NONE");
  pass(named("ReaderCardResponse:withError:"),
       fmt::format(" Call to readerCardResponse:{} withError:{}", last4, describe(error)),
       &Delegate::readerCardResponse, card, error);
}

void ReaderRelay::emvApplicationSelection(const std::vector<std::string>& applications) {
  pass(named("EMVApplicationSelection:"), " Call to emvApplicationSelection:" + join(applications, ", "),
       &Delegate::emvApplicationSelection, applications);
}

void ReaderRelay::emvCardResponse(const Value& card) {
  pass(named("EMVCardResponse:"), " Call to emvCardResponse:" + card.description(), &Delegate::emvCardResponse, card);
}

void ReaderRelay::emvErrorResponse(const Error& error) {
  pass(named("EMVErrorResponse:"), " Call to emvErrorResponse:" + error.description, &Delegate::emvErrorResponse,
       error);
}

void ReaderRelay::emvMessage(CFTEMVMessage message) { passMessage(named("EMVMessage:"), message); }

void ReaderRelay::passMessage(std::string_view function, CFTEMVMessage message) {
  // `unknown` is logged as "NONE" without looking for a text, but the client still receives it.
  const auto text = message == CFTEMVMessage::unknown ? std::nullopt : defaultMessageForCFTEMVMessage(message);
  pass(function, " Call to emvMessage:" + text.value_or("NONE"), &Delegate::emvMessage, message);
}

void ReaderRelay::emvTransactionVaultID(const std::string& vaultID) {
  // The ID goes to the client and is left out of the log line.
  pass(named("EMVTransactionVaultID:"), " Call to emvTransactionVaultID:", &Delegate::emvTransactionVaultID, vaultID);
}

void ReaderRelay::emvTransactionResult(const CFTEMVTransaction& transaction) {
  // Both log lines of a finished transaction carry this name, which has no side in front, unlike
  // those built by `named`.
  constexpr std::string_view kFunction = "finishTransactionWithEMVTransaction:";
  // The result goes first, so the client already has the charge or the error when the message
  // comes. A cancelled transaction without an error of its own arrives with `kCancelled`, followed
  // by `CFTEMVMessage::cancelled`.
  pass(kFunction, " Call to emvTransactionResult:requiresSignature:withError:", &Delegate::emvTransactionResult,
       transaction.charge, transaction.signatureCVM, errorOf(transaction));
  passMessage(kFunction, messageFor(transaction.result));
}

}  // namespace tessaro::corvaflint

// The service's choice of host, and its form interface.
#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/ulmepay/gateway/exchange.h"
#include "tessaro/ulmepay/gateway/service.h"
#include "tessaro/ulmepay/gateway/settings.h"
#include "tessaro/ulmepay/peer_names.h"

namespace tessaro::ulmepay {
namespace {

using Service = TenderStationUesoapService;
using Response = TenderStationTransactionResponse;

// Every post made through postToURL gets this one limit, whichever of the five operations it
// serves.
constexpr auto kTimeout = 60s;

bool isOneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Any key that contains "custom" passes, so "custom1" does. The listed keys must match in full and
// in this letter case: "cardpresent" passes, "cardPresent" does not.
bool saleSendsAsWritten(std::string_view key) {
  return contains(key, "custom") ||
         isOneOf(key, {"iccdata", "hash", "amount", "tax", "checknum", "comments", "cardpresent", "timeout", "card"});
}

// Refund, void release and capture share this list. Unlike the sale's, it leaves out "amount", so
// formBody is told something different about that field.
bool followUpSendsAsWritten(std::string_view key) { return isOneOf(key, {"hash", "timeout", "iccdata"}); }

bool signatureSendsAsWritten(std::string_view key) { return isOneOf(key, {"hash", "amount", "refNum", "timeout"}); }

using Log = void (*)(std::string_view text);

// debugLog takes a second, defaulted parameter, so its own address does not fit Log. This wrapper
// has the one-argument signature.
void logDebug(std::string_view text) { debugLog(text); }

// What sets one form operation apart from the others. send is the single path for all five and
// branches only on these fields, so a new operation needs a new constant and not a new function.
struct FormOperation {
  /// Replaces the request's own, and is all that the hash covers. Empty where the request names command and amount.
  std::string_view command;
  IsSentAsWritten isSentAsWritten;
  // Null means that send does not log the reply.
  Log logReply = nullptr;
  /// A sale adds its entry mode, and logs its body and its failure.
  bool isSale = false;
  // When false, send clears iccData from the parsed response.
  bool readsChipData = true;
};

// With no command here, the request must bring its own "command", "amount" and "invoice" before
// send is called, because the hash is made from them.
constexpr FormOperation kSale{.isSentAsWritten = saleSendsAsWritten, .logReply = logDebug, .isSale = true};
constexpr FormOperation kRefund{"refund", followUpSendsAsWritten};
constexpr FormOperation kVoidRelease{"void:release", followUpSendsAsWritten};
// The sink given here discards its text, so a capture's reply does not reach the debug log.
constexpr FormOperation kCapture{"adjust", followUpSendsAsWritten, TenderStationMiddlewareDebugLog::deBugLog};
constexpr FormOperation kSignature{.isSentAsWritten = signatureSendsAsWritten, .readsChipData = false};

// Works on its own copy and overwrites any "key" and "hash" that the caller put in. The token is
// built from the settings on each call, so a changed source key or PIN counts from the next
// request on.
FormRequest withCredentials(FormRequest request, const FormOperation& operation) {
  const auto token = TenderStationSecurityToken::fromSettings();
  request["key"] = token.key;
  if (operation.command.empty()) {
    request["hash"] =
        token.generateTranAPIHash(fieldOf(request, "command"), fieldOf(request, "amount"), fieldOf(request, "invoice"));
  } else {
    // Whatever command the caller set is replaced: a refund request that arrives with "sale"
    // leaves with "refund". The hash is made from the same text, so the two agree.
    request["command"] = operation.command;
    request["hash"] = token.generateVoidHash(operation.command);
  }
  return request;
}

// Returns a ready piece of form body with its own leading "&", or nothing, so the caller can
// append it without checking. The state is handed over by reference inside with, which makes
// reading and changing it one guarded step.
std::string entryModeField(const FormRequest& request) {
  const bool isTipAdjustEnable = TenderStationMiddlewareSettings::getInstance().get().isTipAdjustEnable;
  const auto mode = TenderStationFallBackSingleton::sharedManager().with(
      [&](TenderStationFallBackSingleton& state) { return takeEntryMode(request, isTipAdjustEnable, state); });
  return mode ? "&UMentryMode=" + *mode : "";
}

// Only an exact match of the whole description counts as being offline. Any other failure gives
// the general text.
std::string_view errorTextFor(const Error& failure) {
  const bool isOffline = failure.description == "Operation could not be completed. Invalid argument";
  return isOffline ? "No connection to Internet." : kUnableToConnect;
}

Response send(const Service& service, const FormOperation& operation, FormRequest request) {
  request = withCredentials(std::move(request), operation);
  // Taken once and used for both the log line and the body. takeEntryMode may change the shared
  // state, so asking twice could give two different answers for one sale.
  const std::string entryMode = operation.isSale ? entryModeField(request) : "";
  if (operation.isSale) debugLog(formBody(masked(request), operation.isSentAsWritten) + entryMode);

  const auto reply =
      Service::postToURL(service.getURL(kFormPath), formBody(request, operation.isSentAsWritten) + entryMode);
  // A transport failure becomes a Response that carries the error text, so callers get the same
  // type whether or not the gateway answered.
  if (!reply) {
    if (operation.isSale) debugLog(errorTextFor(reply.error()));
    return unansweredResponse(errorTextFor(reply.error()));
  }

  Response response = readFormReply(*reply);
  if (!operation.readsChipData) response.iccData.reset();
  // Puts each field on a line of its own: "a=1&b=2" is logged as "a=1" and "b=2".
  if (operation.logReply != nullptr) operation.logReply(replaceAll(*reply, "&", "\n"));
  return response;
}

void sendAsync(const Service& service, const FormOperation& operation, FormRequest request,
               Completion<Response> completion) {
  // The closure owns copies of the service and the operation as well as the request, so the work
  // does not depend on how long the caller's objects live.
  runRequest([service, operation, request = std::move(request)] { return send(service, operation, request); },
             std::move(completion));
}

}  // namespace

// A host set on the service wins over the one of the current mode. Nothing is put between base and
// path, so the path must start with "/".
std::string Service::getURL(std::string_view path) const {
  std::string base = useHost_.empty() ? TenderStationMiddlewareSettings::getInstance().get().baseUrl() : useHost_;
  return base.append(path);
}

Result<std::string> Service::postToURL(std::string url, std::string_view data) {
  return postForm(std::move(url), data, kTimeout);
}

Response Service::runTransaction(FormRequest request) const { return send(*this, kSale, std::move(request)); }

Response Service::runRefundTrans(FormRequest request) const { return send(*this, kRefund, std::move(request)); }

Response Service::voidReleaseTransaction(FormRequest request) const {
  return send(*this, kVoidRelease, std::move(request));
}

Response Service::captureTransaction(FormRequest request) const { return send(*this, kCapture, std::move(request)); }

Response Service::captureSignature(FormRequest request) const { return send(*this, kSignature, std::move(request)); }

void Service::runTransactionAsync(FormRequest request, Completion<Response> runTransactionComplete) const {
  // The completion is checked before anything is started, and the method's name goes along to say
  // which call was at fault.
  requireCompletion(runTransactionComplete, "runTransactionAsync");
  sendAsync(*this, kSale, std::move(request), std::move(runTransactionComplete));
}

void Service::runRefundTransAsync(FormRequest request, Completion<Response> refundTransactionComplete) const {
  requireCompletion(refundTransactionComplete, "runRefundTransAsync");
  sendAsync(*this, kRefund, std::move(request), std::move(refundTransactionComplete));
}

void Service::voidReleaseTransactionAsync(FormRequest request,
                                          Completion<Response> voidReleaseTransactionComplete) const {
  requireCompletion(voidReleaseTransactionComplete, "voidReleaseTransactionAsync");
  // Does not use sendAsync, because this operation has a log line of its own. The line is posted
  // after the call returns, and its fields are rebuilt from the captured request, since
  // voidReleaseTransaction adds the credentials to its own copy.
  const auto work = [service = *this, request = std::move(request)] {
    Response response = service.voidReleaseTransaction(request);
    const FormRequest sent = masked(withCredentials(request, kVoidRelease));
    const Value envelope = Value::Map{{"params", Value::Map(sent.begin(), sent.end())}};
    debugLog("Sending void transaction dictionary: " + envelope.description());
    return response;
  };
  runRequest(work, std::move(voidReleaseTransactionComplete));
}

void Service::captureTransactionAsync(FormRequest request, Completion<Response> captureTransComplete) const {
  sendAsync(*this, kCapture, std::move(request), std::move(captureTransComplete));
}

void Service::captureSignatureAsync(FormRequest request, Completion<Response> captureSignatureComplete) const {
  sendAsync(*this, kSignature, std::move(request), std::move(captureSignatureComplete));
}

}  // namespace tessaro::ulmepay

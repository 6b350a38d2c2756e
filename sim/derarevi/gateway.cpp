/*
 * Acts as the payment gateway behind an HTTPS server, keeping a ledger that tests can inspect. A
 * HEAD request on the operation path issues a token, a POST elsewhere is read, given an answer and
 * booked, and the token then lets the client poll for that answer and acknowledge it. handle()
 * holds mutex_ for the whole request, so the private helpers below it rely on the lock and must
 * not take it again.
 */
#include "sim/derarevi/gateway.h"

#include <fmt/format.h>

#include <algorithm>

#include "sim/derarevi/gateway_documents.h"
#include "tessaro/core/text.h"

namespace tessaro::sim {
namespace {

using State = DeraReviTransaction::State;

constexpr std::string_view kOperationPath = "/operation.cex";
constexpr std::string_view kTokenHeader = "DeraReviV2-OperationToken";

bool startsTransaction(std::string_view type) {
  return type == "Auth" || type == "Offline" || type == "DeferredAuth" || type == "PreAuth" || type == "Refund";
}

bool changesTransaction(std::string_view type) {
  return type == "Conf" || type == "PartialConfirm" || type == "Void" || type == "VoiceReferralNotification";
}

State stateOnApproval(const DeraReviRequest& request) {
  // Without autoconfirm the sale stays authorised, and charged() leaves it out until a
  // confirmation arrives.
  return request.field("TransactionDetails/MessageType@autoconfirm") == "true" ? State::confirmed : State::authorised;
}

DeraReviTransaction newTransaction(const DeraReviRequest& request, const DeraReviAnswer& answer,
                                   std::string reference) {
  const State refused = answer.referralTelephoneNumber ? State::referred : State::declined;
  return {
      .reference = std::move(reference),
      .type = request.type(),
      .userReference = request.field("TransactionDetails/Reference"),
      .linkedReference = request.reference(),
      .amount = answer.amountApproved.value_or(leadingInteger(request.amount())),
      .state = answer.movesMoney() ? stateOnApproval(request) : refused,
  };
}

/// Gives the code of the error if the transaction's state forbids the change.
std::optional<std::string_view> change(DeraReviTransaction& transaction, const DeraReviRequest& request) {
  if (transaction.state == State::voided) return DeraReviGateway::kAlreadyVoidedCode;
  // Tested before the confirmed state, so a confirmed sale can still be voided, which takes it out
  // of charged().
  if (request.type() == "Void") {
    transaction.state = State::voided;
  } else if (transaction.state == State::confirmed) {
    return DeraReviGateway::kAlreadyConfirmedCode;
  } else if (request.type() == "VoiceReferralNotification") {
    const bool accepted = request.field("TransactionDetails/VoiceReferralResult") == "0";
    transaction.state = accepted ? stateOnApproval(request) : State::declined;
  } else if (transaction.state == State::authorised) {
    transaction.state = State::confirmed;
    // A sale authorised for 1000 and confirmed with 600 is booked as 600. Without an amount the
    // authorised one stands.
    if (!request.amount().empty()) transaction.amount = leadingInteger(request.amount());
  } else {
    // Reached by a confirmation of a declined or referred transaction.
    return DeraReviGateway::kBadRequestCode;
  }
  return std::nullopt;
}

}  // namespace

std::string DeraReviRequest::field(std::string_view path) const {
  const auto found = fields.find(path);
  return found == fields.end() ? "" : found->second;
}

RequestFilter DeraReviGateway::tokenRequests() { return methodIs("HEAD"); }

RequestFilter DeraReviGateway::posts(std::string type) {
  return [type = std::move(type)](const HttpsRequest& request) {
    // POSTs to the operation path are acknowledgements, which notifications() matches instead.
    return request.method == "POST" && request.path != kOperationPath &&
           (type.empty() || readDeraReviRequest(request).type() == type);
  };
}

RequestFilter DeraReviGateway::polls() { return methodIs("GET"); }

RequestFilter DeraReviGateway::notifications() {
  return [](const HttpsRequest& request) { return request.method == "POST" && request.path == kOperationPath; };
}

DeraReviGateway::DeraReviGateway()
    : server_([this](const HttpsRequest& request) {
        HttpsReply reply = handle(request);
        // handle() has let go of mutex_ by now, so the latency is read outside that lock.
        reply.delay = latency_.get();
        return reply;
      }) {}

void DeraReviGateway::requireCredentials(std::string terminalId, std::string transactionKey) {
  const std::lock_guard lock(mutex_);
  credentials_.emplace(std::move(terminalId), std::move(transactionKey));
}

void DeraReviGateway::answerNext(DeraReviAnswer answer, std::string type) {
  const std::lock_guard lock(mutex_);
  script_.emplace_back(std::move(type), std::move(answer));
}

void DeraReviGateway::dropScriptedAnswers() {
  const std::lock_guard lock(mutex_);
  script_.clear();
}

void DeraReviGateway::setDefaultAnswer(DeraReviAnswer answer) {
  const std::lock_guard lock(mutex_);
  defaultAnswer_ = std::move(answer);
}

std::vector<DeraReviRequest> DeraReviGateway::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> DeraReviGateway::requestTypes() const {
  std::vector<std::string> types;
  // requests() takes the lock and returns a copy. Locking here as well would deadlock, because the
  // mutex is not recursive.
  for (const DeraReviRequest& request : requests()) types.push_back(request.type());
  return types;
}

void DeraReviGateway::forgetPastSales() {
  {
    // Clearing operations_ makes earlier tokens unknown, so polls with them get a 400.
    // referenceCount_ runs on, so new references do not repeat old ones. The lock ends before the
    // server is called.
    const std::lock_guard lock(mutex_);
    requests_.clear();
    ledger_.clear();
    operations_.clear();
  }
  server_.clearRequests();
}

std::vector<DeraReviTransaction> DeraReviGateway::ledger() const {
  const std::lock_guard lock(mutex_);
  return ledger_;
}

std::int64_t DeraReviGateway::charged() const {
  std::int64_t total = 0;
  // A confirmed sale of 1000 and a confirmed refund of 400 give 600. Authorised amounts do not
  // count.
  for (const DeraReviTransaction& transaction : ledger()) {
    if (transaction.state == State::confirmed)
      total += transaction.type == "Refund" ? -transaction.amount : transaction.amount;
  }
  return total;
}

HttpsReply DeraReviGateway::handle(const HttpsRequest& request) {
  const std::lock_guard lock(mutex_);
  // A request without the header looks up an empty token, which is not in the map because issued
  // tokens begin with "token-".
  const auto found = operations_.find(request.headers.find(kTokenHeader).value_or(""));
  Operation* operation = found == operations_.end() ? nullptr : &found->second;

  if (request.path != kOperationPath) return request.method == "POST" ? process(request, operation) : errorPage(404);
  // Must come before the check for a known operation, as a client asking for a token has none yet.
  if (request.method == "HEAD") return issueToken();
  if (operation == nullptr) return errorPage(400);
  if (request.method == "POST") return acknowledge(request, *operation);
  // A poll that comes too early gets an empty answer.
  if (!operation->answerXml || --operation->pollsUntilAnswer > 0) return {};
  return encodedReply(request, *operation->answerXml);
}

HttpsReply DeraReviGateway::issueToken() {
  // newReference() raises the counter that the token is built from, so it has to run first. Token
  // and GUID then share a number.
  const std::string guid = newReference();
  const std::string token = fmt::format("token-{}", referenceCount_);
  operations_[token].guid = guid;
  return {.headers = {{std::string(kTokenHeader), token}, {"DeraReviV2-OperationGUID", guid}}};
}

HttpsReply DeraReviGateway::process(const HttpsRequest& request, Operation* operation) {
  const DeraReviRequest& read = requests_.emplace_back(readDeraReviRequest(request));
  // Using the operation's GUID as the reference lets acknowledge() find the ledger entry later. A
  // request without a token is served too, under a fresh reference.
  const std::string reference = operation ? operation->guid : newReference();
  DeraReviAnswer answer = takeAnswer(read.type());
  // A refusal replaces the whole scripted answer, including its answeredAtPoll, so it is sent at
  // once.
  if (const auto code = book(read, answer, reference)) {
    answer = {.localResult = "1", .errors = {{std::string(*code), "Refused by the gateway"}}};
  }

  // A confirmation, void or referral notice makes no ledger entry of its own, so its answer
  // carries the reference of the transaction it names.
  const std::string xml =
      writeDeraReviAnswer(read, answer, changesTransaction(read.type()) ? read.reference() : reference);
  if (operation) {
    operation->answerXml = xml;
    // With 3, the first two polls come back empty and the third gets the answer, as do later ones.
    // With 0, the first poll is already answered, which serves a client that lost the direct
    // reply.
    operation->pollsUntilAnswer = answer.answeredAtPoll;
  }
  return answer.answeredAtPoll == 0 ? encodedReply(request, xml) : HttpsReply{.fault = HttpsFault::silent};
}

HttpsReply DeraReviGateway::acknowledge(const HttpsRequest& request, const Operation& operation) {
  // There is nothing to acknowledge before an answer exists.
  if (!operation.answerXml || decodedBody(request) != "OK") return encodedReply(request, "FAILED");
  if (DeraReviTransaction* transaction = find(operation.guid)) transaction->notified = true;
  return encodedReply(request, "OK");
}

DeraReviAnswer DeraReviGateway::takeAnswer(std::string_view type) {
  // Takes the first entry that fits, not just the front one. If "Conf" is scripted before an entry
  // for any type, an "Auth" takes the second and the first stays.
  const auto step =
      std::ranges::find_if(script_, [&](const auto& entry) { return entry.first.empty() || entry.first == type; });
  if (step == script_.end()) return defaultAnswer_;
  DeraReviAnswer answer = std::move(step->second);
  script_.erase(step);
  return answer;
}

std::optional<std::string_view> DeraReviGateway::book(const DeraReviRequest& request, const DeraReviAnswer& answer,
                                                      const std::string& reference) {
  // A body that could not be parsed has no fields, so it ends here.
  if (request.type().empty()) return kBadRequestCode;
  const std::pair presented(request.field("TerminalDetails/TerminalID"),
                            request.field("TerminalDetails/TransactionKey"));
  if (credentials_ && credentials_ != presented) return kBadCredentialsCode;

  DeraReviTransaction* earlier = find(request.reference());
  if (changesTransaction(request.type())) {
    if (earlier == nullptr) return kUnknownReferenceCode;
    // If the scripted answer moves no money, the earlier transaction stays as it was.
    return answer.movesMoney() ? change(*earlier, request) : std::nullopt;
  }
  if (startsTransaction(request.type())) {
    // A reference is optional here, but one that is given must be in the ledger.
    if (earlier == nullptr && !request.reference().empty()) return kUnknownReferenceCode;
    DeraReviTransaction transaction = newTransaction(request, answer, reference);
    // A refund that names a sale and no amount gives all of it back.
    if (earlier != nullptr && request.amount().empty()) transaction.amount = earlier->amount;
    // Declined and referred attempts are recorded too. This may move the ledger's elements, so
    // `earlier` must not be used afterwards.
    ledger_.push_back(std::move(transaction));
  }
  return std::nullopt;
}

// The pointer is good only until the ledger grows or is cleared, and only under the lock.
DeraReviTransaction* DeraReviGateway::find(std::string_view reference) {
  const auto found = std::ranges::find(ledger_, reference, &DeraReviTransaction::reference);
  return found == ledger_.end() ? nullptr : &*found;
}

std::string DeraReviGateway::newReference() { return fmt::format("00000000-0000-4000-8000-{:012}", ++referenceCount_); }

}  // namespace tessaro::sim

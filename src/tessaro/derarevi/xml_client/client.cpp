/*
 * Writes a request as XML and offers it to the configured servers in turn until one conversation
 * gives a final outcome. processRequest without arguments turns the `request` member into text and
 * joins the overload that takes ready XML, so both ways clear the client and parse what they are
 * about to send. Refusals raised here are returned and also kept in `lastError`. The static
 * methods reach the shared option table and choose a recovery action from a transaction's type,
 * response and state.
 */
#include "tessaro/derarevi/xml_client/client.h"

#include "tessaro/core/text.h"
#include "tessaro/derarevi/xml_client/conversation.h"
#include "tessaro/platform/http/http.h"

namespace tessaro::derarevi {
namespace {

/// These change an existing transaction, so sending one twice does no harm.
bool isRepeatable(RequestType type) {
  using enum RequestType;
  return type == conf || type == partialConfirm || type == update || type == void_;
}

bool isVoidable(RequestType type) {
  using enum RequestType;
  return type == auth || type == offline || type == refund || type == voiceReferralNotification || type == deferredAuth;
}

}  // namespace

Value::Map CEXClient::configOptions() { return XmlClientOptionTable::sharedInstance().all(); }

Result<Value> CEXClient::getConfigOption(std::string_view key) {
  return XmlClientOptionTable::sharedInstance().get(key);
}

Result<> CEXClient::setConfigOption(std::string_view key, Value value) {
  return XmlClientOptionTable::sharedInstance().set(key, std::move(value));
}

bool CEXClient::isKevlarMessageType(RequestType type) {
  // preAuth and recurring belong to the set although they are neither repeatable nor voidable, so
  // kevlarRecoveryAction gives them no action.
  return isRepeatable(type) || isVoidable(type) || type == RequestType::preAuth || type == RequestType::recurring;
}

std::string_view CEXClient::kevlarRecoveryAction(RequestType type, const std::optional<CEXResponse>& response,
                                                 KevlarState state) {
  // Relies on the declared order of KevlarState: a state before tokenRequested or after
  // notificationSent gets no recovery.
  if (state < KevlarState::tokenRequested || state > KevlarState::notificationSent) return CEXRecoveryActionNone;
  if (isRepeatable(type)) return CEXRecoveryActionRetry;
  const bool moneyMoved =
      response && (response->resultCode == ResultCode::approved || response->resultCode == ResultCode::result10);
  // An approved auth is voided at notificationSent, but gets no action in an earlier state or
  // without a response. A conf never reaches this line, since it is retried anywhere in the range,
  // whatever the response.
  if (state == KevlarState::notificationSent && isVoidable(type) && moneyMoved) return CEXRecoveryActionVoid;
  return CEXRecoveryActionNone;
}

Result<std::string> CEXClient::requestAsString() {
  if (!request) return refuse(XmlClientError::nothingToSend, "No request to process");
  if (!request->validate()) return refuse(XmlClientError::nothingToSend, "Request validation error");
  lastError.reset();
  CEXXmlWriter writer(encoding);
  return request->generateRequestXml(writer);
}

Result<> CEXClient::processRequest() {
  // The text must be made first, because the overload called below replaces `request` with an
  // empty one.
  auto requestXml = requestAsString();
  if (!requestXml) return fail(requestXml.error());
  return processRequest(std::move(*requestXml));
}

Result<> CEXClient::processRequest(OptionalText requestXml) {
  if (!requestXml) return refuse(XmlClientError::nothingToSend, "No request to process");
  if (serverUrls.empty()) return refuse(XmlClientError::transport, "No servers to contact");
  // Comes after both refusals, so a call refused there keeps the previous request and response. It
  // must precede the parse, whose results it would otherwise wipe.
  resetClient();
  parseRequestInfo(*requestXml);

  // One snapshot serves the whole loop, so an option changed meanwhile takes effect with the next
  // call.
  const XmlClientOptions options = XmlClientOptionTable::sharedInstance().snapshot();
  for (const CEXServerUrl& server : serverUrls) {
    // An empty outcome moves on to the next server. One that holds a result, success or failure,
    // ends the loop.
    if (auto outcome = ServerConversation(*this, server, options).run(*requestXml)) return std::move(*outcome);
  }
  // At least one server was tried by now. resetClient emptied `lastError`, so a conversation that
  // gives no outcome must have set it before this line reads it.
  return fail(*lastError);
}

void CEXClient::resetClient() {
  kevlarState = KevlarState::idle;
  requestInfo.reset();
  operationReference.reset();
  request = CEXRequest{};
  response.reset();
  lastError.reset();
}

void CEXClient::parseRequestInfo(std::string_view requestXml) {
  CEXClientRequestXmlParser(requestXml, encoding).parse(*this);
}

void CEXClient::setXmlEncoding(platform::HttpRequest& httpRequest) const {
  // Without an encoding, the request keeps whatever Content-Type it already has.
  if (encoding == XmlEncoding::none) return;
  httpRequest.headers.set("Content-Type", "text/xml; charset=" + toLower(wireText(encoding)));
}

void CEXClient::parserFinishedParsing(bool success, CEXRequestInfo info) {
  parsingSuccessful = success;
  requestInfo = std::move(info);
}

tl::unexpected<Error> CEXClient::refuse(XmlClientError code, std::string_view message) {
  lastError = makeXmlClientError(code, message);
  return fail(*lastError);
}

}  // namespace tessaro::derarevi

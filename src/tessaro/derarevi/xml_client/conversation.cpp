/*
 * Takes one request through its exchange with one server. A reliable exchange first fetches a
 * token, then posts the request, may poll for the answer, and ends by acknowledging it; any other
 * exchange is the post alone. The token and reference from the first step are kept for the later
 * ones, so the steps cannot change places. Progress, response and causes of failure go into the
 * client's fields, and recoverableError() reads state and response back to work out the advice for
 * the caller.
 */
#include "tessaro/derarevi/xml_client/conversation.h"

#include <algorithm>

#include "tessaro/platform/http/url.h"

namespace tessaro::derarevi {
namespace {

using platform::HttpMethod;
using platform::HttpRequest;

// Both the body that notify() sends and the whole body it expects back.
constexpr std::string_view kAcknowledgement = "OK";

/// Every wait is cut down to whole seconds.
platform::Duration wholeSeconds(std::int64_t milliseconds) {
  // Integer division drops the rest: 1999 gives 1 second, and 999 gives 0.
  const std::int64_t seconds = milliseconds / 1000;
  return platform::fromSeconds(static_cast<double>(seconds));
}

void setIfPresent(HttpRequest& request, std::string_view header, const OptionalText& value) {
  if (value) request.headers.set(header, *value);
}

}  // namespace

// The client's requestInfo must be filled before this, or value() throws. reliable_ reads info_,
// so info_ has to stay declared ahead of it.
ServerConversation::ServerConversation(CEXClient& client, const CEXServerUrl& server, const XmlClientOptions& options)
    : client_(client),
      server_(server),
      options_(options),
      info_(client.requestInfo.value()),
      charset_(CEXXmlEncodingParser::getNativeEncoding(client.encoding)),
      reliable_(options.reliable && CEXClient::isKevlarMessageType(info_.requestType)) {}

std::optional<Result<>> ServerConversation::run(std::string_view requestXml) {
  if (reliable_ && !fetchToken()) return fail(recoverableError("Error retrieving headers"));
  // Without both, the answer could never be acknowledged, so the request is not sent: money that moved on it would be
  // reported as lost, with no reference to void it by.
  if (reliable_ && (token_->empty() || guid_->empty())) {
    return fail(recoverableError("Unable to notify server of response"));
  }

  bool answered = post(requestXml);
  if (!answered && reliable_ && options_.polled) answered = poll();
  if (!answered) return std::nullopt;

  if (reliable_ && !notify()) return fail(recoverableError("Server rejected notification"));
  return Result<>();
}

bool ServerConversation::fetchToken() {
  advanceTo(KevlarState::tokenRequested);
  const auto answer = send(makeRequest(HttpMethod::head, operationUrl(), wholeSeconds(options_.tokenMilliseconds)));
  if (!answer) return false;
  if (answer->headers == platform::HttpHeaders{}) {
    client_.lastError = makeXmlClientError(XmlClientError::transport, "Unable to retrieve response headers");
    return false;
  }
  token_ = answer->headers.find(kOperationTokenHeader);
  guid_ = answer->headers.find(kOperationGuidHeader);
  client_.operationReference = guid_;
  advanceTo(KevlarState::tokenReceived);
  // Presence is enough here; run() tests separately for empty values, which end in a different
  // message.
  return token_ && guid_;
}

bool ServerConversation::post(std::string_view requestXml) {
  // In polled mode the post waits one pull interval instead of the server's full time-out.
  const platform::Duration timeout = options_.polled ? pullInterval() : wholeSeconds(server_.timeout());
  HttpRequest request = makeRequest(HttpMethod::post, server_.url.value_or(""), timeout);
  request.body = platform::encodeTextLossy(requestXml, charset_);
  setIfPresent(request, kOperationTokenHeader, token_);
  if (options_.polled) askForPolledTransfer(request);
  // Set before sending, because a request whose answer is lost may still have reached the gateway.
  advanceTo(KevlarState::requestSent);
  return fetchResponse(std::move(request));
}

bool ServerConversation::poll() {
  HttpRequest request = makeRequest(HttpMethod::get, operationUrl(), pullInterval());
  setIfPresent(request, kOperationTokenHeader, token_);
  askForPolledTransfer(request);

  const platform::Instant deadline = platform::deadlineAfter(wholeSeconds(server_.timeout()));
  // Runs at least once, even with a time-out of 0. With a 2-second interval and a 30-second
  // time-out, polls start at about 0, 2, 4 and so on up to 28 seconds.
  do {
    // Measured from the start of the poll, so a slow answer does not stretch the interval.
    const platform::Instant nextPoll = platform::deadlineAfter(pullInterval());
    if (fetchResponse(request)) return true;
    platform::sleepUntil(nextPoll);
  } while (platform::now() < deadline);
  return false;
}

bool ServerConversation::notify() {
  HttpRequest request = makeRequest(HttpMethod::post, operationUrl(), wholeSeconds(options_.notificationMilliseconds));
  request.body = platform::encodeTextLossy(kAcknowledgement, charset_);
  setIfPresent(request, kNotificationTokenHeader, token_);
  advanceTo(KevlarState::notificationSent);
  const auto answer = send(std::move(request));
  if (!answer || platform::decodeText(answer->body, charset_) != kAcknowledgement) return false;
  advanceTo(KevlarState::acknowledged);
  return true;
}

bool ServerConversation::fetchResponse(HttpRequest request) {
  const auto answer = send(std::move(request));
  if (!answer) {
    const auto& [kind, error] = answer.error();
    // The small "f" is as callers know it.
    if (kind == ExchangeFailure::Kind::notStarted) client_.lastError = recoverableError("Connection failed");
    if (kind == ExchangeFailure::Kind::timedOut) client_.lastError = recoverableError(error.description);
    return false;
  }
  advanceTo(KevlarState::answerReceived);
  // Replaces any earlier response, and stays set even if the text turns out to be unreadable.
  client_.response = CEXResponse{};
  const auto text = platform::decodeText(answer->body, charset_);
  if (text && client_.response->parseResponseXml(*text)) return true;
  client_.lastError = makeXmlClientError(XmlClientError::unreadableAnswer, "XML Parsing Error");
  return false;
}

tl::expected<platform::HttpResponse, ExchangeFailure> ServerConversation::send(HttpRequest request) {
  auto answer = exchangeWithGateway(std::move(request));
  if (answer) {
    client_.lastError.reset();
    client_.responseHeaders = answer->headers;
  } else {
    client_.lastError = answer.error().error;
  }
  return answer;
}

HttpRequest ServerConversation::makeRequest(HttpMethod method, std::string url, platform::Duration timeout) const {
  HttpRequest request{.method = method, .url = std::move(url), .timeout = timeout};
  client_.setXmlEncoding(request);
  setIfPresent(request, kTerminalIdHeader, info_.terminalID);
  setIfPresent(request, kTransactionGuidHeader, info_.deraReviReference);
  return request;
}

void ServerConversation::askForPolledTransfer(HttpRequest& request) const {
  request.headers.set(kTransferModeHeader, "polled");
  // The gateway gets the configured milliseconds unrounded: 2500 is sent as such, while
  // pullInterval() waits 2 seconds.
  request.headers.set(kPullIntervalHeader, std::to_string(options_.pullIntervalMilliseconds));
}

std::string ServerConversation::operationUrl() const {
  // A server URL that cannot be parsed yields an empty URL here, not an error.
  auto url = platform::Url::parse(server_.url.value_or(""));
  if (!url) return {};
  url->path = options_.operationPath;
  return url->text();
}

platform::Duration ServerConversation::pullInterval() const {
  // With no time at all, the polls would flood the gateway and none of them could be answered.
  return std::max<platform::Duration>(wholeSeconds(options_.pullIntervalMilliseconds), 1s);
}

Error ServerConversation::recoverableError(std::string_view message) const {
  Error error = makeXmlClientError(XmlClientError::transport, message);
  // State and response are read at this moment, so advanceTo() must already have run for the step
  // that failed.
  error.info.emplace(DeraReviXmlRecoveryActionKey,
                     CEXClient::kevlarRecoveryAction(info_.requestType, client_.response, client_.kevlarState));
  if (guid_) error.info.emplace(DeraReviXmlOperationReferenceKey, *guid_);
  return error;
}

void ServerConversation::advanceTo(KevlarState state) {
  // An exchange that is not reliable leaves the client's state as it was.
  if (reliable_) client_.kevlarState = state;
}

}  // namespace tessaro::derarevi

/*
 * Sends requests to the gateway and sorts each reply into a success or a failure.
 * processRequestWithMethod joins the root URL and the endpoint, writes the parameters as JSON and
 * hands over a closure that later calls one of the two handlers on the main loop. It does not look
 * at the session's credentials, so a caller who needs them runs checkForErrors first. The other
 * functions prepare amounts, queries and paths, or read errors out of replies.
 */
#include "tessaro/corvaflint/rest/api_resource.h"

#include <fmt/format.h>

#include <utility>

#include "tessaro/corvaflint/peer_names.h"
#include "tessaro/corvaflint/rest/log.h"
#include "tessaro/corvaflint/rest/session_manager.h"
#include "tessaro/corvaflint/rest/settings.h"
#include "tessaro/platform/device/user_defaults.h"
#include "tessaro/platform/documents/json.h"
#include "tessaro/platform/http/url.h"

namespace tessaro::corvaflint {
namespace {

using namespace platform;

constexpr Duration kTimeout = 65s;
constexpr int kUnauthorised = 401;
constexpr int kCentPlaces = 2;
constexpr std::string_view kRequestName =
    "-[CFTAPIResource processRequestWithMethod:toEndpoint:withParameters:success:failure:]";

std::string_view methodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::get:
      return "GET";
    case HttpMethod::post:
      return "POST";
    case HttpMethod::put:
      return "PUT";
    case HttpMethod::head:
      return "HEAD";
  }
  // Reached only by a value outside the enumerators. Without a default case, a compiler can warn
  // about a method that is added but not handled.
  return "";
}

std::string userAgent() {
  const DeviceInfo device = deviceInfo();
  return fmt::format("iOS/{} (Apple/{}) CorvaFlint/{}-0", device.systemVersion, device.machine, kSdkVersion);
}

/// 0 for anything but a whole number.
int statusOf(const Value& reply) {
  const auto number = reply["status"].number();
  const std::int64_t status = number ? number->toInteger().value_or(0) : 0;
  // The range check comes before the cast because narrowing could turn 4294967697 into 401, which
  // httpFailure treats specially.
  return std::in_range<int>(status) ? static_cast<int>(status) : 0;
}

Error httpFailure(int httpStatus, const Value& reply) {
  const Value& message = reply["message"];
  // Only a 401 in the body overrides the HTTP status: HTTP 400 with body status 401 gives 401, but
  // HTTP 500 with body status 402 stays 500.
  return makeError(statusOf(reply) == kUnauthorised ? kUnauthorised : httpStatus,
                   message.isNull() ? "None" : message.description());
}

}  // namespace

std::string CFTAPIResource::rootApiUrl() {
  const std::string chosen = UserDefaults::get(kRootApiUrlKey).text().value_or("");
  return chosen.empty() ? settings().get().productionApiUrl : chosen;
}

void CFTAPIResource::processRequestWithMethod(HttpMethod method, std::string_view endpoint, const Value& parameters,
                                              Success success, Failure failure, Acceptance acceptance) {
  // Root and endpoint are joined with nothing between them, so for an endpoint such as "charges"
  // the root must end in a slash.
  HttpRequest request{
      .method = method,
      .url = rootApiUrl() + std::string(endpoint),
      .headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}, {"User-Agent", userAgent()}},
      .timeout = kTimeout};
  if (!parameters.isNull()) request.body = toBytes(toJson(parameters, JsonStyle::pretty));
  // The query can hold the API key.
  printLog(
      {kRequestName, " - Request Type: ", methodName(method), " URL: ", request.url.substr(0, request.url.find('?'))});

  auto sortReply = [success = std::move(success), failure = std::move(failure),
                    acceptance](Result<HttpResponse> response) {
    if (!response) return callIfGiven(failure, GatewayReply{}, response.error());
    printLog({"__85", kRequestName, "_block_invoke", " Code - ", std::to_string(response->status)});
    // A body that is not JSON does not make the reply a failure. With a success status the success
    // handler gets null `json`, so it must check for the entries it needs.
    const GatewayReply reply{parseJson(asText(response->body)).value_or(Value()), response->body, response->headers};
    // Under successStatusOrOptions a 402 with "options" reaches the success handler, which
    // therefore cannot take the call as proof of approval.
    const bool isForCard = acceptance == Acceptance::successStatusOrOptions && !reply.json["options"].isNull();
    if (response->isSuccess() || isForCard) return callIfGiven(success, reply);
    callIfGiven(failure, reply, httpFailure(response->status, reply.json));
  };
  http::sendAsync(std::move(request), RunLoop::main(), std::move(sortReply));
}

void CFTAPIResource::downloadFileFromURL(std::string url, DownloadHandler success, FailureHandler failure) {
  auto finish = [success = std::move(success), failure = std::move(failure)](Result<HttpResponse> response) {
    if (!response) return callIfGiven(failure, response.error());
    // The body of a failed download is not parsed, so the error has the HTTP status and the
    // message "None".
    if (!response->isSuccess()) return callIfGiven(failure, httpFailure(response->status, {}));
    callIfGiven(success, response->body, response->suggestedFileName());
  };
  http::sendAsync({.url = std::move(url)}, RunLoop::main(), std::move(finish));
}

Decimal CFTAPIResource::centsFromDecimal(const Decimal& amount) {
  // 12.345 rounds to 12.34 and gives 1234; 12.355 rounds to 12.36 and gives 1236. Rounding first
  // leaves no fraction of a cent after the shift.
  return amount.rounded(kCentPlaces, Rounding::halfEven).shifted(kCentPlaces);
}

std::string CFTAPIResource::extractCentsAsStringFromDictionary(const Value& dictionary, std::string_view key) {
  const Value& entry = dictionary[key];
  const auto amount = entry.number();
  return amount && !entry.integer() ? centsFromDecimal(*amount).text() : "0";
}

std::optional<Error> CFTAPIResource::checkForErrors() {
  const auto& session = CFTSessionManager::sharedInstance();
  if (session.accountToken() == CFTSessionManager::kNotSet) return kNoAccountToken.error();
  if (session.apiToken() == CFTSessionManager::kNotSet) return kNoApiKey.error();
  return std::nullopt;
}

std::string CFTAPIResource::dictionaryToString(const Value::Map& dictionary) {
  std::string query = "?";
  for (const auto& [key, value] : dictionary) query += fmt::format("{}={}&", key, value.description());
  // Takes off the last "&". For an empty dictionary it takes off the "?" instead, and the result
  // is an empty string.
  query.pop_back();
  return query;
}

CFTAPIResource::Failure passingErrorTo(FailureHandler failure) {
  return [failure = std::move(failure)](const GatewayReply&, const Error& error) { callIfGiven(failure, error); };
}

std::optional<Error> refusalIn(const Value& reply) {
  const Value& message = reply["message"];
  if (message.isNull()) return std::nullopt;
  // The code comes from the body alone, so a message without a usable "status" gives an error with
  // code 0.
  return makeError(statusOf(reply), message.description());
}

std::optional<std::string> chargeEndpoint(std::string_view token, std::string_view action) {
  // Only the token is encoded. The action goes into the path as it is, so it must already be fit
  // for one.
  const auto segment = encodePathSegment(token);
  if (!segment) return std::nullopt;
  return fmt::format("charges/{}/{}", *segment, action);
}

}  // namespace tessaro::corvaflint

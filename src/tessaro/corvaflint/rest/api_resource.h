// The JSON-over-HTTPS client of the CorvaFlint gateway. Any thread may send; handlers run on the main loop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/corvaflint/rest/errors.h"
#include "tessaro/platform/http/http.h"

namespace tessaro::corvaflint {

struct GatewayReply {
  /// Null if the body is not JSON, or if nothing came back.
  Value json;
  Bytes body;
  platform::HttpHeaders headers;
};

enum class Acceptance {
  successStatus,
  /// Also a reply of any status that has "options": a declined chip card must still get the bank's answer.
  successStatusOrOptions,
};

namespace CFTAPIResource {

using Success = std::function<void(const GatewayReply& reply)>;
using Failure = std::function<void(const GatewayReply& reply, const Error& error)>;
using DownloadHandler = std::function<void(const Bytes& contents, const std::string& fileName)>;

/// Empty while there is neither the user default nor the setting; a request then fails as a bad URL.
std::string rootApiUrl();

/// Sends once, and gives up after 65 s. Null `parameters` mean no body.
void processRequestWithMethod(platform::HttpMethod method, std::string_view endpoint, const Value& parameters,
                              Success success, Failure failure, Acceptance acceptance = Acceptance::successStatus);
void downloadFileFromURL(std::string url, DownloadHandler success, FailureHandler failure);

/// Rounds half to even.
Decimal centsFromDecimal(const Decimal& amount);
/// "0" unless the entry is a `Decimal`; an integer does not count.
std::string extractCentsAsStringFromDictionary(const Value& dictionary, std::string_view key);
/// The error for a credential that the session lacks.
std::optional<Error> checkForErrors();
/// "?a=1&b=2", with nothing escaped.
std::string dictionaryToString(const Value::Map& dictionary);

}  // namespace CFTAPIResource

/// For a caller who wants only the error.
CFTAPIResource::Failure passingErrorTo(FailureHandler failure);
/// The error that a reply's "message" and "status" stand for. Nothing without a "message".
std::optional<Error> refusalIn(const Value& reply);
/// "charges/<token>/<action>". Nothing for a token that cannot be one segment of a path.
std::optional<std::string> chargeEndpoint(std::string_view token, std::string_view action);

template <typename T>
Value valueOrNull(const std::optional<T>& value) {
  return value ? Value(*value) : Value();
}

}  // namespace tessaro::corvaflint

/*
 * Sends a request once and reports both a failed exchange and an empty reply under one error
 * domain. `postForm` adds the content type and calls `postText`, which builds the POST and calls
 * `exchange`, the one function here that touches the HTTP layer.
 */
#include "tessaro/ulmepay/gateway/exchange.h"

#include "tessaro/ulmepay/gateway/failures.h"

namespace tessaro::ulmepay {

Result<platform::HttpResponse> exchange(platform::HttpRequest request) {
  auto response = platform::http::send(std::move(request));
  if (!response) return fail(kFailedPost, response.error().code, response.error().description);
  // The status is not looked at, so an error page with a body passes as a reply and callers must
  // judge its text.
  if (response->body.empty()) return fail(kFailedPost, 0, "Blank Response");
  return response;
}

Result<std::string> postText(std::string url, platform::HttpHeaders headers, std::string_view body,
                             platform::Duration timeout) {
  const auto response = exchange({.method = platform::HttpMethod::post,
                                  .url = std::move(url),
                                  .headers = std::move(headers),
                                  .body = toBytes(body),
                                  .timeout = timeout});
  if (!response) return fail(response.error());
  return toText(response->body);
}

Result<std::string> postForm(std::string url, std::string_view body, platform::Duration timeout) {
  return postText(std::move(url), {{"Content-Type", "application/x-www-form-urlencoded"}}, body, timeout);
}

}  // namespace tessaro::ulmepay

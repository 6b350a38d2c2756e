/*
 * Keeps the service addresses for the whole process and carries out one POST exchange. An answer
 * from postDocument still has the platform's error; acceptedBody then checks it and turns each
 * failure into one of the library's.
 */
#include "tessaro/derarevi/model/endpoints.h"

#include "tessaro/core/guarded.h"
#include "tessaro/derarevi/model/errors.h"

namespace tessaro::derarevi {
namespace {

constexpr auto kExchangeTimeout = 45s;

Guarded<DeraReviEndpoints>& currentEndpoints() {
  // Created on first use and deliberately not destroyed, so code that runs during process exit can
  // still reach it.
  static auto& endpoints = *new Guarded<DeraReviEndpoints>;
  return endpoints;
}

}  // namespace

// The caller gets its own copy, which a later setEndpoints does not change.
DeraReviEndpoints endpoints() { return currentEndpoints().get(); }

void setEndpoints(DeraReviEndpoints endpoints) { currentEndpoints().set(std::move(endpoints)); }

Result<platform::HttpResponse> postDocument(std::string url, platform::HttpHeaders headers, std::string_view document) {
  return platform::http::send({.method = platform::HttpMethod::post,
                               .url = std::move(url),
                               .headers = std::move(headers),
                               .body = toBytes(document),
                               .timeout = kExchangeTimeout,
                               .followsRedirects = false});
}

Error getCemErrorFromNsUrlError(const Error& urlError) {
  using platform::HttpError;
  const auto cause = platform::httpErrorOf(urlError);
  if (cause == HttpError::hostNotFound || cause == HttpError::cannotConnect) {
    return makeError(LibraryError::cannotConnect);
  }
  if (cause == HttpError::badUrl) return makeError(LibraryError::badUrl);
  // Only the description and info are taken over; domain and code stay the library's.
  Error error = makeError(LibraryError::transportFailed);
  error.description = urlError.description;
  error.info = urlError.info;
  return error;
}

Result<Bytes> acceptedBody(Result<platform::HttpResponse> answer) {
  if (!answer) return fail(getCemErrorFromNsUrlError(answer.error()));
  // A redirect ends here too: it was not followed, so its status is not 200.
  if (answer->status != kHttpOk) return failWith(LibraryError::badHttpStatus);
  return std::move(answer->body);
}

}  // namespace tessaro::derarevi

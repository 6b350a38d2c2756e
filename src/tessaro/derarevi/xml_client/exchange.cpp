/*
 * Makes one attempt to get an answer out of the gateway and sorts the outcome. A request that
 * fails its check is never sent, which is what `notStarted` tells the caller. After sending, a
 * timeout is kept apart from the other failures, and an answer with any status but 200 counts as a
 * failure too.
 */
#include "tessaro/derarevi/xml_client/exchange.h"

#include "tessaro/derarevi/xml_client/errors.h"

namespace tessaro::derarevi {
namespace {

using Kind = ExchangeFailure::Kind;

constexpr int kStatusOk = 200;

ExchangeFailure failure(Kind kind, std::string_view message) {
  return {kind, makeXmlClientError(XmlClientError::transport, message)};
}

ExchangeFailure transportFailure(const Error& cause) {
  switch (platform::httpErrorOf(cause).value_or(platform::HttpError::unknown)) {
    case platform::HttpError::timedOut:
      return failure(Kind::timedOut, "Connection timeout");
    case platform::HttpError::unknown:
      return failure(Kind::failed, "Unknown error");
    default:
      return failure(Kind::failed, "Connection Failed");
  }
}

}  // namespace

tl::expected<platform::HttpResponse, ExchangeFailure> exchangeWithGateway(platform::HttpRequest request) {
  // This also stops a reference with a line break in it from becoming a header.
  if (!platform::http::check(request)) return tl::unexpected(failure(Kind::notStarted, "Connection Failed"));
  auto answer = platform::http::send(std::move(request));
  if (!answer) return tl::unexpected(transportFailure(answer.error()));
  if (answer->status == kStatusOk) return std::move(*answer);

  ExchangeFailure refusal = failure(Kind::failed, "Unexpected HTTP Response");
  // A 503 ends as `failed` with 503 in `info`, which tells it from a broken connection, where no
  // status is set.
  refusal.error.info.emplace(DeraReviXmlErrorKeyStatusCode, answer->status);
  return tl::unexpected(std::move(refusal));
}

}  // namespace tessaro::derarevi

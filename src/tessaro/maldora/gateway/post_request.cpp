/*
 * Builds one XML request for the gateway, sends it over HTTPS and tells the delegate how it ended.
 * initWithHost() settles the servlet from the host name, and HttpsPostWithParams() then builds the
 * body and sends it, or reports a failure if there is no servlet. Both ways end in finish(), which
 * stores the error or the reply's body on the request before it calls the delegate. The delegate
 * is held weakly, so an outcome that arrives after it has gone is dropped.
 */
#include "tessaro/maldora/gateway/post_request.h"

#include <fmt/format.h>

#include "tessaro/core/text.h"
#include "tessaro/maldora/gateway/settings.h"
#include "tessaro/maldora/log.h"
#include "tessaro/maldora/peer_names.h"
#include "tessaro/platform/http/http.h"

namespace tessaro::maldora {
namespace {

using platform::RunLoop;

constexpr platform::Duration kTimeout = 60s;

OptionalText servletOf(std::string_view host) {
  const GatewayHosts hosts = gatewayHosts().get();
  // Keeps an empty host from matching a gateway setting that has itself been emptied.
  if (host.empty()) return std::nullopt;
  if (host == hosts.canadianTest || host == hosts.canadianProduction) return std::string(kCanadianServlet);
  if (host == hosts.usTest || host == hosts.usProduction) return std::string(kUsServlet);
  return std::nullopt;
}

/// The gateway takes the control bytes of an SPDH message raw, although XML forbids them.
std::string element(std::string_view name, std::string_view text) {
  // The "&" has to be replaced first. Done last, it would escape the "&" of a fresh "&lt;" again
  // and give "&amp;lt;".
  const std::string escaped = replaceAll(replaceAll(replaceAll(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
  return fmt::format("<{0}>{1}</{0}>", name, escaped);
}

}  // namespace

Guarded<GatewayHosts>& gatewayHosts() {
  // Allocated once and never freed, so that a request still running while the process exits can
  // read it.
  static auto& hosts = *new Guarded<GatewayHosts>;
  return hosts;
}

std::shared_ptr<HttpsPostRequest> HttpsPostRequest::initWithHost(std::string host, std::string storeId,
                                                                 std::string apiToken,
                                                                 std::weak_ptr<vOrirerPostDelegate> delegate) {
  std::shared_ptr<HttpsPostRequest> request(new HttpsPostRequest);
  // Has to read `host` before the next line moves it away. The servlet stays as found here, even
  // if gatewayHosts() changes later.
  request->servletPath = servletOf(host);
  request->host = std::move(host);
  request->storeId = std::move(storeId);
  request->apiToken = std::move(apiToken);
  request->responseDelegate = std::move(delegate);
  return request;
}

std::string HttpsPostRequest::bodyFor(const Fields& params, std::string_view request) const {
  std::string elements;
  for (const auto& [key, value] : params) elements += element(key, value);
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><request>{0}{1}<{2}>{3}</{2}></request>)",
                     element("store_id", storeId), element("api_token", apiToken), request, elements);
}

void HttpsPostRequest::HttpsPostWithParams(const Fields& params, std::string_view request, bool withDelay) {
  // Stays set on the request, so a later call without the argument also gets its outcome on the
  // main loop.
  delay = withDelay;
  HttpsPostWithParams(params, request);
}

void HttpsPostRequest::HttpsPostWithParams(const Fields& params, std::string_view request) {
  const RunLoop loop = delay ? RunLoop::main() : RunLoop::current();
  const auto completion = [self = shared_from_this()](Result<platform::HttpResponse> response) {
    self->finish(std::move(response));
  };
  if (!servletPath) {
    logLine("Not posting to '{}', which is none of the gateway hosts", host);
    // Posted to the loop instead of called at once, so that the delegate is not called from inside
    // this method.
    loop.post([completion] { completion(fail(makeError(platform::HttpError::badUrl))); });
    return;
  }

  const std::string body = bodyFor(params, request);
  platform::HttpRequest post{.method = platform::HttpMethod::post,
                             .url = fmt::format("https://{}/{}", host, *servletPath),
                             .headers = {{"Content-Type", "text/xml;"},
                                         {"Content-Length", std::to_string(body.size())},
                                         {"User-Agent", std::string(kUserAgent)}},
                             .body = toBytes(body),
                             .timeout = kTimeout};
  logLine("About to post to {}", post.url);
  logLine("About to do a POST request with data: {} bytes", body.size());
  if (delay) logLine("Before delayed connection start...");
  platform::http::sendAsync(std::move(post), loop, completion);
  if (delay) logLine("After delayed connection start...");
  logLine("Sending out the request...");
  logLine("I'm using delegate: <HttpsPostRequest: {}>", fmt::ptr(this));
}

void HttpsPostRequest::finish(Result<platform::HttpResponse> response) {
  if (!response) {
    logLine("in didFailWithError");
    // callFailedDelegate() dereferences this, so it has to be set first.
    conError = response.error();
    return callFailedDelegate();
  }
  logLine("in didReceiveResponse");
  if (!response->body.empty()) logLine("in didReceiveData");
  logLine("in connectionDidFinishLoading");
  vOrirerResponseData = std::move(response->body);
  callCompletedDelegate();
}

void HttpsPostRequest::callCompletedDelegate() {
  logLine("Complete delegate called");
  const auto delegate = responseDelegate.lock();
  if (!delegate) return logLine("No response delegate for completed");
  // The view points into this request, so a delegate that wants the data for longer than the
  // request lives must copy it.
  delegate->vOrirerPostCompletedForRequest(*this, vOrirerResponseData);
}

void HttpsPostRequest::callFailedDelegate() {
  logLine("Failed delegate called");
  if (const auto delegate = responseDelegate.lock()) delegate->vOrirerPostFailedForRequest(*this, *conError);
}

}  // namespace tessaro::maldora

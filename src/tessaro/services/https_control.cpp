/*
 * Carries out one HTTP exchange and hands its outcome to a delegate. A sending operation settles
 * the URL, `send` adds the token, timeout and client certificate, and `complete` passes on the
 * reply or error from the main run loop. The signed body of a report is built separately by
 * `genRSASignrequest` and given to `postrequest` by the caller.
 */
#include "tessaro/services/https_control.h"

#include <fmt/core.h>

#include "tessaro/core/encoding.h"
#include "tessaro/core/utf8.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/http/http.h"
#include "tessaro/platform/http/url.h"
#include "tessaro/services/global.h"
#include "tessaro/services/peer_names.h"

namespace tessaro {
namespace {

using platform::HttpRequest;

constexpr auto kTimeout = 50s;

HttpRequest formPost(std::string url, std::optional<std::string_view> body) {
  HttpRequest request{.method = platform::HttpMethod::post, .url = std::move(url)};
  request.headers.add("Content-Type", "application/x-www-form-urlencoded");
  if (body) request.body = toBytes(*body);
  return request;
}

/// The application's client certificate, if it ships one.
std::optional<platform::crypto::Identity> importClientIdentity(std::string_view url) {
  // A missing file and one that cannot be opened both give no identity, and the request is then
  // sent without one.
  const auto file = platform::readResource(kClientCertificateResource);
  if (!file) return std::nullopt;

  const Global& global = Global::sharedGlobal();
  global.LibLog("didReceiveChallenge ");
  global.LibLog("server ---------");
  global.LibLog("{}", platform::Url::parse(url).value_or(platform::Url{}).host);
  global.LibLog("client");
  auto identity = platform::crypto::importPkcs12(*file, global.serverSettings.get().clientCertificatePassPhrase);
  if (!identity) global.LibLog("clinet.p12 error!");
  return identity;
}

// Replaces only the code, so the domain and the other details of the error survive for the
// delegate.
Error asTransportError(Error error) {
  const bool isOffline = platform::httpErrorOf(error) == platform::HttpError::noNetwork;
  error.code = isOffline ? HTTPSControl::kNoInternetConnection : HTTPSControl::kExchangeFailed;
  return error;
}

}  // namespace

std::shared_ptr<HTTPSControl> HTTPSControl::initwith(std::string body, std::optional<std::string> server,
                                                     std::string token, std::shared_ptr<HTTPSDelgate> delegate) {
  if (token.empty()) return nullptr;
  // The constructor is private, which rules out `make_shared`. The object must still be owned by a
  // `shared_ptr`, because `send` calls `shared_from_this`.
  std::shared_ptr<HTTPSControl> control(new HTTPSControl);
  control->mrequestBody = std::move(body);
  control->mapiToken = std::move(token);
  control->mapiServer = std::move(server);
  control->mDelgate = std::move(delegate);
  return control;
}

std::string HTTPSControl::defaultServer() { return Global::sharedGlobal().serverSettings.get().defaultServer; }

std::optional<std::string> HTTPSControl::genRSASignrequest(std::string_view json, std::string_view gateway) {
  // The signature covers the JSON as given, before percent encoding, so it has to be checked
  // against the decoded field.
  const auto signature = Global::genSignature(json);
  if (!signature) return std::nullopt;
  // Of the Base64 characters only "+" would change, as form decoding reads it as a blank: "a+b/c="
  // becomes "a%2Bb/c=". `gateway` goes in unencoded, so it must be free of such characters.
  const std::string encodedSignature = percentEncodeOnly(*signature, "+");
  platform::console::write("Signature \r\n" + encodedSignature);
  // Only what would change the field in form decoding is encoded.
  return fmt::format("data={}&gateway={}&signature={}", percentEncodeOnly(json, "&+%"), gateway, encodedSignature);
}

void HTTPSControl::GETREquest() { GETMethod(resolve(kGatewaysPath)); }

// Takes the URL whole and leaves `mapiServer` alone, though `send` still adds the token.
void HTTPSControl::GETMethod(const std::string& url) { send({.url = url}); }

void HTTPSControl::postrequest(std::string_view body) { send(formPost(resolve(kReportPath), body)); }

void HTTPSControl::postrequest(std::optional<std::string_view> body, const std::string& url) {
  // Empty text is turned into an absent body, so `formPost` leaves the request's body unset.
  send(formPost(url, body && !body->empty() ? body : std::nullopt));
}

// Appends to `mapiServer` in place and returns a reference to it. A second call on the same object
// would add a path to a URL that already has one, so each object serves one such exchange.
const std::string& HTTPSControl::resolve(std::string_view path) {
  if (!mapiServer || mapiServer->empty()) mapiServer = defaultServer();
  return mapiServer->append(path);
}

void HTTPSControl::send(HttpRequest request) {
  request.headers.add(kTokenHeader, mapiToken);
  request.timeout = kTimeout;
  request.clientIdentity = importClientIdentity(request.url);
  // The callback holds a shared pointer to this object, so the caller may drop its own right after
  // sending.
  platform::http::sendAsync(std::move(request), platform::RunLoop::main(),
                            [self = shared_from_this()](const Result<platform::HttpResponse>& response) {
                              // Any response counts as a reply, HTTP error statuses included; only
                              // a failed exchange takes the other branch.
                              if (response) {
                                self->complete(utf8::fromBytes(response->body), std::nullopt);
                              } else {
                                self->complete(std::nullopt, asTransportError(response.error()));
                              }
                            });
}

// Emptying `mDelgate` first means that a further call would report nothing, while the local
// pointer keeps the delegate alive during its callback.
void HTTPSControl::complete(const std::optional<std::string>& reply, const std::optional<Error>& error) {
  // A delegate may own its transport, so the transport lets go of it here.
  if (const auto delegate = std::exchange(mDelgate, nullptr)) delegate->HttpOpteraionComplete(reply, error);
}

}  // namespace tessaro

// The service's REST interface.
#include <fmt/format.h>

#include "tessaro/platform/documents/json.h"
#include "tessaro/platform/http/url.h"
#include "tessaro/ulmepay/gateway/exchange.h"
#include "tessaro/ulmepay/gateway/service.h"
#include "tessaro/ulmepay/gateway/settings.h"
#include "tessaro/ulmepay/peer_names.h"

namespace tessaro::ulmepay {
namespace {

using Service = TenderStationUesoapService;
using platform::HttpMethod;

constexpr auto kTimeout = 60s;

// Common to the JSON calls and the file download. A null body, which is the default, sends no body
// at all, while the three headers go out either way.
Result<platform::HttpResponse> send(HttpMethod method, std::string url, std::string_view authorization,
                                    const Value& body = {}) {
  return exchange({.method = method,
                   .url = std::move(url),
                   .headers = {{"Content-Type", "application/json"},
                               {"Accept", "application/json"},
                               {"Authorization", std::string(authorization)}},
                   .body = body.isNull() ? std::nullopt : std::optional(toBytes(platform::toJson(body))),
                   .timeout = kTimeout});
}

// Gives an object or nothing. A failed exchange, text that is not JSON and JSON of another shape,
// such as a list, all end as nullopt, so the caller cannot tell them apart. The HTTP status is not
// looked at: an error status with an object as its body still returns that object.
Service::RestReply requestObject(HttpMethod method, std::string url, const Service::Token& token,
                                 const Value& body = {}) {
  const auto reply = Service::postToServer(std::move(url), token.generateAuthHeader(), body, method);
  if (!reply) return std::nullopt;
  auto json = platform::parseJson(*reply);
  if (!json || json->map() == nullptr) return std::nullopt;
  return std::move(*json);
}

}  // namespace

// Returns the body text whatever the HTTP status was. Only a failed exchange is an error here.
Result<std::string> Service::postToServer(std::string url, std::string_view apiHeader, const Value& body,
                                          HttpMethod method) {
  const auto response = send(method, std::move(url), apiHeader, body);
  if (!response) return fail(response.error());
  return toText(response->body);
}

Service::RestReply Service::getMerchantCap(const Token& token, const ParamterInfo& paramterinfo) const {
  std::string url = getURL(kCapabilitiesPath);
  // The library version is sent only along with a terminal. Terminal "T1" and version "2.0" give
  // "?terminal=T1&middleware=ios-2.0"; version "2.0" alone adds nothing.
  if (!paramterinfo.terminalinfo.empty()) {
    url += "?terminal=" + paramterinfo.terminalinfo;
    if (!paramterinfo.libraryversion.empty()) url += "&middleware=ios-" + paramterinfo.libraryversion;
  }
  return requestObject(HttpMethod::get, url, token);
}

// Takes its host from the downloads setting and not from getURL, so neither the service's own host
// nor the current mode has a say.
std::optional<TerminalFile> Service::downloadTerminalFile(const Token& token, std::string_view hash,
                                                          std::string_view filename) {
  const auto hashSegment = platform::encodePathSegment(hash);
  const auto nameSegment = platform::encodePathSegment(filename);
  // Both parts must encode, or no request is sent.
  if (!hashSegment || !nameSegment) return std::nullopt;

  const std::string base = TenderStationMiddlewareSettings::getInstance().get().hosts.downloads;
  // The format supplies only the "/" between hash and name, so kDownloadsPath must bring the
  // others itself. Hash "ab12" and file "fw.bin" end the URL with "ab12/fw.bin".
  const std::string url = fmt::format("{}{}{}/{}", base, kDownloadsPath, *hashSegment, *nameSegment);
  auto response = send(HttpMethod::get, url, token.generateAuthHeader());
  // Here the status does count, unlike in requestObject. Without this test the body of an error
  // reply would be returned as the file's content.
  if (!response || !response->isSuccess()) return std::nullopt;
  // The file keeps the name that the caller asked for, not its encoded form.
  return TerminalFile{std::move(response->body), std::string(filename)};
}

Service::RestReply Service::getCert(const Token& token) const {
  return requestObject(HttpMethod::get, getURL(kCertificationsPath), token);
}

// Uses the same path as getCert. Only the method and the body tell creating from reading.
Service::RestReply Service::createCertKey(const Token& token, const Value& certinfo) const {
  return requestObject(HttpMethod::post, getURL(kCertificationsPath), token, certinfo);
}

// The key inside the log chooses the address. With certkey "k1" the path ends in
// "/k1/transactions"; with none it ends in "/". The whole log is posted as the body in both cases,
// certkey included.
Service::RestReply Service::sendLogToGateway(const Token& token, const Value& loginfo) const {
  std::string url = getURL(kCertificationsPath) + "/";
  // A certkey that yields no text is treated like an empty one.
  if (const std::string certkey = loginfo["certkey"].text().value_or(""); !certkey.empty()) {
    const auto segment = platform::encodePathSegment(certkey);
    if (!segment) return std::nullopt;
    url += *segment + "/transactions";
  }
  return requestObject(HttpMethod::post, url, token, loginfo);
}

void Service::getMerchantCapAsync(Token token, ParamterInfo paramterinfo,
                                  Completion<RestReply> getMerchantCapabilitiesComplete) const {
  // Capturing *this copies the service along with the arguments, so the caller may destroy its own
  // before the work runs.
  runRequest([=, *this] { return getMerchantCap(token, paramterinfo); }, std::move(getMerchantCapabilitiesComplete));
}

void Service::downloadTerminalFileAsync(Token token, std::string hash, std::string filename,
                                        Completion<std::optional<TerminalFile>> downloadTerminalComplete) {
  // The download is static, so the closure needs no service, only the token and the two names.
  runRequest([=] { return downloadTerminalFile(token, hash, filename); }, std::move(downloadTerminalComplete));
}

void Service::getCertAsync(Token token, Completion<RestReply> getCertComplete) const {
  runRequest([=, *this] { return getCert(token); }, std::move(getCertComplete));
}

void Service::createCertKeyAsync(Token token, Value certinfo, Completion<RestReply> createCertKeyComplete) const {
  runRequest([=, *this] { return createCertKey(token, certinfo); }, std::move(createCertKeyComplete));
}

void Service::sendLogAsync(Token token, Value loginfo, Completion<RestReply> sendLogComplete) const {
  runRequest([=, *this] { return sendLogToGateway(token, loginfo); }, std::move(sendLogComplete));
}

}  // namespace tessaro::ulmepay

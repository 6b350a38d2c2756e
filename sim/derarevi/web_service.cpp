/*
 * Plays a SOAP service in which a single generic call carries a method name and its arguments. A
 * request has to pass the path and Basic authentication first; "LogOn" then hands out a cookie
 * that the other methods need. The canned results, the cookie and the session count sit behind one
 * guard, so checking a session and answering for it are one step.
 */
#include "sim/derarevi/web_service.h"

#include <fmt/format.h>

#include "sim/derarevi/xml_elements.h"
#include "tessaro/core/encoding.h"

namespace tessaro::sim {
namespace {

HttpsReply reply(std::string_view body) {
  constexpr std::size_t kPieceSize = 509;
  return {
      .body = fmt::format(R"(<?xml version="1.0" encoding="utf-8"?>)"
                          R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)"
                          "<soap:Body>\n<CallNameValueResponse>{}</CallNameValueResponse></soap:Body></soap:Envelope>",
                          body),
      .headers = {{"Content-Type", "text/xml; charset=utf-8"}},
      .pieceSize = kPieceSize};
}

// The text is escaped, so a result that is XML itself arrives as plain text and has to be parsed
// again.
HttpsReply result(std::string_view text) {
  return reply(fmt::format("<CallNameValueResult>{}</CallNameValueResult><Code/>", escapedXml(text)));
}

/// Each argument is an "item" that holds two more: its name and its value.
WebServiceCall read(const HttpsRequest& request) {
  const auto elements = flatElements(request.body);
  std::vector<std::string> items;
  for (const auto& element : elements) {
    if (element.name == "item") items.push_back(element.text);
  }
  WebServiceCall call{.method = firstText(elements, "methodName")};
  // Elements come in the order of their start tags, so an outer item stands just before its name
  // and its value. The texts "", "Password" and "x" thus set "Password" to "x", and the next
  // argument starts at 3. An incomplete group at the end is left out.
  for (std::size_t i = 0; i + 2 < items.size(); i += 3) call.arguments[items[i + 1]] = items[i + 2];
  return call;
}

}  // namespace

void DeraReviWebService::setResult(std::string_view method, std::string result) {
  state_.with([&](State& state) { state.results[std::string(method)] = std::move(result); });
}

void DeraReviWebService::endSession() {
  // An empty cookie means that nobody is logged on. The count stays, so the next session gets a
  // cookie unlike the old one.
  state_.with([](State& state) { state.cookie.clear(); });
}

std::vector<WebServiceCall> DeraReviWebService::calls() const {
  std::vector<WebServiceCall> calls;
  for (const auto& request : server_.requests()) calls.push_back(read(request));
  return calls;
}

HttpsReply DeraReviWebService::refusal(std::string_view code) {
  return reply(fmt::format("<CallNameValueResult>false</CallNameValueResult><Error><Code>{}</Code></Error>", code));
}

HttpsReply DeraReviWebService::answer(const HttpsRequest& request) {
  const auto credentials = toBase64(asBytes(fmt::format("{}:{}", kServiceUser, kServicePassword)));
  if (request.path != "/SOAP.asmx") return errorPage(404);
  if (request.headers.find("Authorization") != "Basic " + credentials) return errorPage(401);

  auto call = read(request);
  return state_.with([&](State& state) {
    if (call.method == "LogOn") {
      // `[]` makes a missing argument an empty one, which is refused like a wrong one.
      if (call.arguments["EmailAddress"] != kWebUser || call.arguments["Password"] != kWebPassword) {
        return refusal("LogOnDenied");
      }
      // Overwrites the previous cookie, so a second log-on ends the first session.
      state.cookie = fmt::format("SoapSessionId=session{}", ++state.sessionCount);
      auto welcome = result("true");
      // The attributes are not stored, because a client sends back only the name and value.
      welcome.headers.add("Set-Cookie", state.cookie + "; Path=/; Secure");
      return welcome;
    }
    // The whole header has to match, so a request that carries another cookie as well counts as
    // logged off.
    const bool loggedOn = !state.cookie.empty() && request.headers.find("Cookie") == state.cookie;
    if (call.method == "IsLoggedOn") return result(loggedOn ? "True" : "False");
    // A method for which no result was set gets an empty one.
    return loggedOn ? result(state.results[call.method]) : refusal("NotLoggedOn");
  });
}

}  // namespace tessaro::sim

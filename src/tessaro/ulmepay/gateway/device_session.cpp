/*
 * Turns each step of the sign-in into one form POST and sorts the reply's fields into the
 * session's members. The three public steps differ only in what they send and what they keep;
 * `request` does the rest. They share `sessionkey_` and `challenge_`: opening fills both,
 * authenticating stores the next challenge, and a handshake hashes whatever is stored when it is
 * made. That is why the order of the calls matters.
 */
#include "tessaro/ulmepay/gateway/device_session.h"

#include <fmt/format.h>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/ulmepay/gateway/exchange.h"
#include "tessaro/ulmepay/gateway/security_token.h"
#include "tessaro/ulmepay/gateway/settings.h"
#include "tessaro/ulmepay/gateway/url_coding.h"
#include "tessaro/ulmepay/peer_names.h"

namespace tessaro::ulmepay {
namespace {

using Session = TenderStationUeSession;

constexpr auto kTimeout = 50s;
constexpr std::string_view kCannotConnect =
    "Unable to connect to server. Please check your Internet connection and try again.";
constexpr std::string_view kUnexpected =
    "Unexpected response from server. Please check your Internet connection and try again.";

tl::unexpected<Error> failure(std::string_view reason) { return fail(kConnectionException, 0, std::string(reason)); }

}  // namespace

Result<> Session::openSession(std::string_view softwareKey) {
  auto opened = request("startsession", {{"softwarekey", softwareKey}},
                        {{"sessionkey", &sessionkey_}, {"challenge", &challenge_}});
  // Later handshakes are built from both values, so an accepted request alone is not enough to
  // count as open.
  if (opened && (!sessionkey_ || !challenge_)) return failure("Unable to open session. Please try again in a minute.");
  return opened;
}

Result<> Session::authenticateSession(std::string_view username, std::string_view password) {
  return request("authenticate",
                 {{"sessionkey", sessionkey_.value_or("")},
                  {"handshake", generateHandshake()},
                  {"username", username},
                  {"password", password}},
                 {{"challenge", &challenge_}});
}

Result<> Session::registerSoftware(std::string_view softwareName) {
  return request(
      "registersoftware",
      {{"sessionkey", sessionkey_.value_or("")}, {"handshake", generateHandshake()}, {"softwarename", softwareName}},
      {{"softwarekey", &swkey}, {"sourcekey", &sourcekey}, {"sourcepin", &sourcepin}});
}

// The three parts are joined without a separator, and an absent one counts as empty: "ab", "cd"
// and "ef" are hashed as "abcdef".
std::string Session::generateHandshake() const {
  return TenderStationSecurityToken::md5(sessionkey_.value_or("") + challenge_.value_or("") +
                                         TenderStationMiddlewareSettings::getInstance().get().deviceApiHandshake);
}

std::string Session::getURL(std::string_view requestName) {
  if (!host) host = TenderStationMiddlewareSettings::getInstance().get().hosts.deviceApi;
  return fmt::format("https://{}{}{}", *host, kDeviceApiPath, requestName);
}

Result<std::string> Session::postToURL(std::string url, std::string_view data) {
  return postForm(std::move(url), data, kTimeout);
}

std::string Session::rawurlencode(std::string_view text) { return percentEncode(text, "-_.!~*'();/?:@&=+$,"); }

// Plus signs must become blanks before the percent codes are decoded, or an encoded plus would
// turn into a blank too: "a+b%2Bc" gives "a b+c".
std::optional<std::string> Session::rawurldecode(std::string_view text) {
  return decodedText(replaceAll(text, "+", " "));
}

Result<> Session::request(std::string_view name, std::initializer_list<Sent> sent, std::initializer_list<Kept> kept) {
  std::vector<std::string> pairs;
  for (const auto& [key, value] : sent) {
    // The first pass leaves "&" alone, and a bare one would end the field early, so a second pass
    // escapes just that: "a&b=c" goes out as "a%26b=c".
    pairs.push_back(fmt::format("{}={}", key, percentEncodeOnly(rawurlencode(value), "&")));
  }
  const auto reply = postToURL(getURL(name), join(pairs, "&"));
  if (!reply) return failure(kCannotConnect);

  std::string response;
  std::string message;
  for (const ReplyField& field : splitReply(*reply)) {
    // A piece without a value means that this is no form reply. Fields before it have already been
    // stored by then.
    if (!field.value) return failure(kCannotConnect);
    const std::optional<std::string> value = rawurldecode(*field.value);
    if (field.name == "response") response = value.value_or("");
    if (field.name == "message") message = value.value_or("");
    for (const auto& [key, store] : kept) {
      // If a name comes twice, the later value wins; a value that cannot be decoded empties the
      // member.
      if (field.name == key) *store = value;
    }
  }
  if (response == "A") return {};
  // The server's own message is passed on only with an "E"; any other outcome gets the fixed text.
  return failure(response == "E" && !message.empty() ? message : kUnexpected);
}

}  // namespace tessaro::ulmepay

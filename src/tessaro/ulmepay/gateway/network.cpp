/*
 * Looks for a gateway host that answers and remembers it. `pingGateway` subscribes, pings each
 * candidate and settles on a default; each ping reports through the notification centre, and the
 * first success reaches `handleGotConnection`, which replaces the default.
 */
#include "tessaro/ulmepay/gateway/network.h"

#include <vector>

#include "tessaro/core/text.h"
#include "tessaro/platform/http/http.h"
#include "tessaro/ulmepay/gateway/settings.h"
#include "tessaro/ulmepay/peer_names.h"

namespace tessaro::ulmepay {
namespace {

using platform::NotificationCenter;

constexpr auto kPingTimeout = 10s;

std::vector<std::string> hostsToPing(const TenderStationMiddlewareSettings& settings) {
  if (!settings.isProduction()) return {settings.baseUrl()};
  return {settings.hosts.productionPing.begin(), settings.hosts.productionPing.end()};
}

}  // namespace

void TenderStationUeConnection::ping() const {
  // Captures a copy, because the connection may be a temporary, as in `pingGateway`, that is gone
  // before the reply comes.
  const auto announce = [*this](const Result<platform::HttpResponse>& reply) {
    auto& center = NotificationCenter::defaultCenter();
    if (!reply) {
      center.post(kConnectionFailed, *this, Value::Map{{"host", host}, {"error", reply.error().description}});
    } else if (contains(asText(reply->body), "UP")) {
      center.post(kConnectionReady, *this, Value::Map{{"host", host}});
    }
  };
  platform::http::sendAsync({.url = host + std::string(kPingPath), .timeout = kPingTimeout},
                            platform::RunLoop::current(), announce);
}

TenderStationUeNetworkClass& TenderStationUeNetworkClass::sharedManager() {
  // Never destroyed, so the reference stays valid even while the program shuts down.
  static auto& instance = *new TenderStationUeNetworkClass;
  return instance;
}

void TenderStationUeNetworkClass::pingGateway() {
  firstAnswer_ = NotificationCenter::defaultCenter().observe(
      kConnectionReady, [this](const platform::Notification& notification) { handleGotConnection(notification); });
  const std::vector<std::string> hosts = hostsToPing(TenderStationMiddlewareSettings::getInstance().get());
  for (const std::string& candidate : hosts) TenderStationUeConnection{candidate}.ping();
  // The last host in the list is the default, so the list must not be empty.
  host = hosts.back();
}

void TenderStationUeNetworkClass::handleGotConnection(const platform::Notification& notification) {
  // Ends the subscription first, so that a slower host cannot replace the one chosen here.
  firstAnswer_.cancel();
  host = notification.info["host"].text().value_or("");
  connected_ = true;
}

}  // namespace tessaro::ulmepay

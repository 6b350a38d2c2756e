// Pinging the gateway's hosts, and the host that reader transactions use.
#pragma once

#include <string>
#include <string_view>

#include "tessaro/platform/device/notification_center.h"

namespace tessaro::ulmepay {

// Posted to the default centre. The object is the `TenderStationUeConnection`; the info has "host", and for a
// failure "error".
inline constexpr std::string_view kConnectionReady = "UEConnectionReady";
inline constexpr std::string_view kConnectionFailed = "UEConnectionFailed";

struct TenderStationUeConnection {
  /// Returns at once. The outcome is a notification on the caller's loop; a reply without "UP" gives none.
  void ping() const;

  /// A base URL.
  std::string host;
};

/// Belongs to the main loop.
class TenderStationUeNetworkClass {
 public:
  static TenderStationUeNetworkClass& sharedManager();

  /// Pings the hosts of the current mode and sets `host` to the mode's default without waiting for them. The first
  /// host to answer replaces it; one that fails is simply not chosen.
  void pingGateway();
  /// Whether any host has ever answered.
  bool isConnected() const { return connected_; }

  std::string host;

 private:
  void handleGotConnection(const platform::Notification& notification);

  bool connected_ = false;
  platform::Subscription firstAnswer_;
};

}  // namespace tessaro::ulmepay

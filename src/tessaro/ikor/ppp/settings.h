// How the PPP link is set up.
#pragma once

#include <cstddef>
#include <string>

#include "tessaro/ikor/ppp/address.h"

namespace tessaro::ikor::ppp {

struct LinkSettings {
  static constexpr std::size_t kLongestUser = 30;
  static constexpr std::size_t kLongestPassword = 33;

  /// What the phone says when the terminal asks for PAP. Terminals leave the factory expecting these.
  std::string user = "duzudiduz";
  std::string password = "duzudiduz";
  /// Offered to the terminal when the phone is the side that assigns addresses: 192.168.0.100.
  Address peerAddress = 0xC0A80064;
  bool requestsNameServers = false;

  /// Seconds between LCP echoes, and how many may go unanswered. 0 switches either off.
  unsigned lcp_echo_interval = 0;
  unsigned lcp_echo_fails = 0;
};

inline void SetFactoryConfig(LinkSettings& settings) { settings = {}; }

}  // namespace tessaro::ikor::ppp

// One PPP link from its first Configure-Request to its end: the device, the three control protocols and the phases.
#pragma once

#include <deque>

#include "tessaro/ikor/ppp/ipcp.h"
#include "tessaro/ikor/ppp/lcp.h"
#include "tessaro/ikor/ppp/pap.h"

namespace tessaro::ikor::ppp {

enum class Phase { dead = 0, establish = 1, authenticate = 2, network = 3, terminate = 4 };
enum class LinkEvent { dead = -1, none = 0, cameUp = 1 };

class Link final : private Lcp::Listener, private Pap::Listener {
 public:
  /// Sends the first request. With `authRequired` the phone takes the server's role, in which it admits no peer,
  /// since it never asks one to authenticate.
  Link(Host& host, RandomSource& random, Addresses& addresses, LinkSettings settings, bool authRequired);

  /// Takes what the channel has, and runs the timers. That the network came up is told once, to a caller who asks.
  LinkEvent ppp_run(bool reportsUp);
  bool ppp_is_client() const { return !authRequired_; }
  Phase phase() const { return phase_; }
  std::size_t mtu() const { return device_.mtu(); }

  // Both pump the link first, so that LCP is served even while a socket operation waits.
  std::optional<Bytes> pkt_received();
  bool pkt_send(ByteView ipPacket);

 private:
  void dispatch(const Packet& packet);
  void enterNetworkPhaseIfAuthenticated();

  void link_established(bool peerWantsPap) override;
  void link_down() override;
  void link_terminated() override { phase_ = Phase::dead; }
  void demuxprotrej(Protocol protocol) override;
  void auth_withpeer_success() override;
  void auth_peer_success() override { enterNetworkPhaseIfAuthenticated(); }
  void auth_peer_fail() override;

  Host& host_;
  const LinkSettings settings_;
  const bool authRequired_;
  Phase phase_ = Phase::establish;
  bool hasReportedUp_ = false;
  bool owesAuthentication_ = false;
  Callouts callouts_;
  Device device_;
  Lcp lcp_;
  Ipcp ipcp_;
  Pap pap_;
  std::deque<Bytes> receivedIpPackets_;
};

}  // namespace tessaro::ikor::ppp

/*
 * Drives one PPP link from raw channel bytes to queued IP packets. Nothing happens by itself: a
 * caller must keep calling ppp_run, directly or through pkt_received and pkt_send, to read the
 * channel and run the timers. dispatch hands frames to LCP, PAP and IPCP, whose callbacks move
 * phase_ along, and IPCP opens only once any PAP demand is met.
 */
#include "tessaro/ikor/ppp/link.h"

#include <utility>

namespace tessaro::ikor::ppp {
namespace {

constexpr std::size_t kReadSize = 8192;

Ipcp::Wanted wantedAddresses(const Addresses& addresses, const LinkSettings& settings, bool isServer) {
  // As server, it names both addresses; the 0 for the name server makes Ipcp reject a peer's
  // request for one.
  if (isServer) return {addresses.my_ip_addr, settings.peerAddress, 0, settings.requestsNameServers};
  return {.primaryDns = addresses.def_nameserver, .asksForDns = settings.requestsNameServers};
}

}  // namespace

// The settings must be moved into settings_ before the protocols are built, as they are given
// settings_ and not the emptied parameter.
Link::Link(Host& host, RandomSource& random, Addresses& addresses, LinkSettings settings, bool authRequired)
    : host_(host),
      settings_(std::move(settings)),
      authRequired_(authRequired),
      callouts_(host),
      device_(host, addresses),
      lcp_(device_, callouts_, host, random, settings_, *this),
      ipcp_(device_, callouts_, wantedAddresses(addresses, settings_, authRequired)),
      pap_(device_, callouts_, settings_, *this) {
  lcp_.lcp_lowerup();
  lcp_.fsm_open();
}

LinkEvent Link::ppp_run(bool reportsUp) {
  if (phase_ == Phase::dead) return LinkEvent::dead;
  // No value means that the channel has failed, which ends the link.
  if (const auto bytes = host_.RcvFromDteSock(kReadSize)) {
    device_.ppp_tty_receive(*bytes, [this](const Packet& packet) { dispatch(packet); });
  } else {
    phase_ = Phase::dead;
  }
  // Checked again because a frame just dispatched may have ended the link.
  if (phase_ == Phase::dead) return LinkEvent::dead;

  callouts_.runDue();
  const bool isUp = phase_ == Phase::network && device_.isifup();
  // The flag is set only when the caller asks and the link is up, so runs from pkt_send do not use
  // up the report.
  return reportsUp && isUp && !std::exchange(hasReportedUp_, true) ? LinkEvent::cameUp : LinkEvent::none;
}

std::optional<Bytes> Link::pkt_received() {
  // Noted before the run: a packet that arrives in an empty queue during it is handed out by the
  // next call.
  const bool wasEmpty = receivedIpPackets_.empty();
  ppp_run(false);
  if (wasEmpty) return std::nullopt;
  Bytes packet = std::move(receivedIpPackets_.front());
  receivedIpPackets_.pop_front();
  return packet;
}

bool Link::pkt_send(ByteView ipPacket) {
  host_.trace("ppp_run from pkt_send");
  ppp_run(false);
  return device_.ppp_dev_xmit(ipPacket);
}

void Link::dispatch(const Packet& packet) {
  if (packet.protocol == Protocol::lcp) return lcp_.fsm_input(packet.information);
  // Until LCP is open, frames of other protocols are dropped without a Protocol-Reject.
  if (lcp_.state() != Negotiation::State::opened) return;
  if (packet.protocol == Protocol::ipcp) return ipcp_.fsm_input(packet.information);
  if (packet.protocol == Protocol::pap) return pap_.upap_input(packet.information);
  if (packet.protocol != Protocol::ip) return lcp_.lcp_sprotrej(packet);
  if (device_.isifup()) receivedIpPackets_.push_back(toBytes(packet.information));
}

void Link::link_established(bool peerWantsPap) {
  pap_.upap_lowerup();
  ipcp_.fsm_lowerup();
  if (authRequired_) return auth_peer_fail();

  phase_ = Phase::authenticate;
  owesAuthentication_ = peerWantsPap;
  if (peerWantsPap) pap_.upap_authwithpeer();
  enterNetworkPhaseIfAuthenticated();
}

void Link::enterNetworkPhaseIfAuthenticated() {
  // Does nothing while PAP is still owed; auth_withpeer_success clears the flag and calls again.
  if (owesAuthentication_) return;
  phase_ = Phase::network;
  ipcp_.fsm_open();
}

void Link::link_down() {
  ipcp_.fsm_lowerdown();
  pap_.upap_lowerdown();
  // Makes IPCP wait for a new fsm_open. Left open, the standard PPP automaton would restart it at
  // the next fsm_lowerup, before authentication.
  ipcp_.fsm_close();
  phase_ = Phase::terminate;
}

void Link::demuxprotrej(Protocol protocol) {
  if (protocol == Protocol::lcp) lcp_.lcp_protrej();
  if (protocol == Protocol::ipcp) ipcp_.fsm_lowerdown();
  if (protocol == Protocol::pap) pap_.upap_protrej();
}

void Link::auth_withpeer_success() {
  owesAuthentication_ = false;
  enterNetworkPhaseIfAuthenticated();
}

void Link::auth_peer_fail() {
  lcp_.fsm_close();
  phase_ = Phase::terminate;
}

}  // namespace tessaro::ikor::ppp

// The Password Authentication Protocol (RFC 1334): proving who we are, and checking who the peer is.
#pragma once

#include <string_view>

#include "tessaro/ikor/ppp/device.h"
#include "tessaro/ikor/ppp/settings.h"

namespace tessaro::ikor::ppp {

/// Whether these are the configured credentials. An empty name or password never is.
bool check_passwd(const LinkSettings& settings, std::string_view user, std::string_view password);

class Pap {
 public:
  /// That the peer refuses us is not reported: it is up to the peer to end the link.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void auth_withpeer_success() = 0;
    virtual void auth_peer_success() = 0;
    virtual void auth_peer_fail() = 0;
  };

  Pap(Device& device, Callouts& callouts, const LinkSettings& settings, Listener& listener)
      : device_(device), callouts_(callouts), settings_(settings), listener_(listener) {}

  /// Authenticates us to the peer, and the peer to us. Either waits for the lower layer to come up.
  void upap_authwithpeer();
  void upap_authpeer();

  void upap_lowerup();
  void upap_lowerdown();
  void upap_protrej();
  void upap_input(ByteView bytes);

 private:
  /// `waiting` is for the client its request's answer, and for the server the request.
  enum class State { initial, closed, pending, waiting, open, refused };

  void upap_sauthreq();
  void listen();
  void receiveRequest(const ControlPacket& packet);
  void receiveAnswer(const ControlPacket& packet);
  void upap_sresp(std::uint8_t id, std::string_view message);

  Device& device_;
  Callouts& callouts_;
  const LinkSettings& settings_;
  Listener& listener_;
  State client_ = State::initial;
  State server_ = State::initial;
  std::uint8_t id_ = 0;
  int requestsSent_ = 0;
};

}  // namespace tessaro::ikor::ppp

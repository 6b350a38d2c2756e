// The phone's network stack against a `PppPeer` in memory, with a clock that moves only when told to.
#pragma once

#include <utility>

#include "sim/ikor/ppp_peer.h"
#include "tessaro/ikor/ppp/contexts.h"

namespace tessaro::sim {

struct SteppedLink : ikor::ppp::Host {
  explicit SteppedLink(PppPeer::Options options = {}, const ikor::ppp::LinkSettings& settings = {})
      : peer(std::move(options), [this](ByteView bytes) { append(toPhone, bytes); }) {
    contexts.NET_Initialize();
    stack.ppp_init(settings);
  }

  /// Pumps once, and again for every 10 ms that pass.
  void run(ikor::ppp::Millis duration = 0) {
    for (const ikor::ppp::Millis end = clock + duration;; clock += 10) {
      contexts.NET_ExecPump();
      if (ikor::ppp::distance(clock, end) >= 0) return;
    }
  }

  bool SendToDteSock(ByteView bytes) override {
    peer.receive(bytes);
    return true;
  }
  std::optional<Bytes> RcvFromDteSock(std::size_t /*capacity*/) override { return std::exchange(toPhone, {}); }
  ikor::ppp::Millis TIME_READ_MS() const override { return clock; }
  void syslog(std::string line) override { trace += line; }

  /// It wraps after twenty seconds.
  ikor::ppp::Millis clock = 0xFFFFFFFF - 20'000;
  Bytes toPhone;
  std::string trace;
  PppPeer peer;
  ikor::ppp::Stack stack{*this};
  ikor::ppp::Contexts contexts{stack};
};

}  // namespace tessaro::sim

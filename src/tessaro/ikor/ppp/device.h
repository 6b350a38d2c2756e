// The PPP device: framing on the host's byte channel, and the network interface that the negotiation sets up.
#pragma once

#include <functional>

#include "tessaro/ikor/ppp/address.h"
#include "tessaro/ikor/ppp/framing.h"
#include "tessaro/ikor/ppp/services.h"

namespace tessaro::ikor::ppp {

/// The packets of LCP, IPCP and PAP all have this form.
struct ControlPacket {
  static constexpr std::size_t kHeaderSize = 4;
  /// Nothing unless the length field fits. Bytes beyond it are padding.
  static std::optional<ControlPacket> parse(ByteView bytes);

  std::uint8_t code = 0;
  std::uint8_t id = 0;
  ByteView data;
};

/// Lives as long as one link.
class Device {
 public:
  Device(Host& host, Addresses& addresses);

  void ppp_send_config(std::size_t mtu, std::uint32_t controlCharacters, bool compressesProtocol,
                       bool omitsAddressAndControl);
  void ppp_recv_config(std::size_t mru, std::uint32_t controlCharacters);
  bool ppp_set_xaccm(const CharacterMap& map) { return framer_.ppp_set_xaccm(map); }
  std::size_t mtu() const { return mtu_; }

  void ppp_tty_receive(ByteView bytes, const std::function<void(const Packet&)>& handler);
  /// A frame that the channel refuses is lost; the protocols' timers make up for it.
  void output(Protocol protocol, const ControlPacket& packet);
  /// The same for a packet that holds a secret, which a log sees as `shown`.
  void outputSecret(Protocol protocol, const ControlPacket& packet, const ControlPacket& shown);
  /// False if the interface is down or the channel refused the frame.
  bool ppp_dev_xmit(ByteView ipPacket);

  void sifaddr(Address ours, Address his, Address mask);
  void sifdns(Address server) { addresses_.def_nameserver = server; }
  void sifup() { isUp_ = true; }
  bool isifup() const { return isUp_; }
  void sifdown();

 private:
  Bytes information(const ControlPacket& packet) const;
  bool ppp_dev_xmit_frame(Protocol protocol, ByteView information);

  Host& host_;
  Addresses& addresses_;
  Framer framer_;
  Deframer deframer_;
  std::size_t mtu_ = kDefaultMru;
  Millis lastFrameTime_;
  bool isUp_ = false;
  Address savedAddress_ = 0;
  Address savedMask_ = 0;
};

}  // namespace tessaro::ikor::ppp

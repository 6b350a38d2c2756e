// IPv4 and ICMP over the PPP link. There are no options, no fragments and no routes.
#pragma once

#include <optional>

#include "tessaro/ikor/ppp/address.h"
#include "tessaro/ikor/ppp/link.h"

namespace tessaro::ikor::ppp {

enum class IpProtocol : std::uint8_t { none = 0, icmp = 1, tcp = 6, udp = 17 };

inline constexpr std::size_t kIpHeaderSize = 20;

struct IpHeader {
  IpProtocol protocol = IpProtocol::none;
  Address source = 0;
  Address destination = 0;
  std::uint8_t typeOfService = 0;

  /// The sum over a TCP segment or UDP datagram and its pseudo-header.
  std::uint16_t sumWith(ByteView payload) const;
};

struct IpPacket : IpHeader {
  /// Nothing for a wrong checksum, or for lengths that do not fit what arrived.
  static std::optional<IpPacket> parse(ByteView bytes);

  ByteView whole;
  ByteView payload;
};

enum class IcmpType : std::uint8_t {
  echoReply = 0,
  unreachable = 3,
  sourceQuench = 4,
  redirect = 5,
  echoRequest = 8,
  timeExceeded = 11,
  parameterProblem = 12,
};

/// What an ICMP message says about a packet that one of our sockets sent.
struct IcmpNotice {
  IcmpType type;
  /// The socket error that it stands for, or 0.
  int error = 0;
  IpProtocol protocol;
  Address hisAddress = 0;
  Port myPort = 0;
  Port hisPort = 0;
};

/// Writes the complement of `sum` into the two bytes at `offset`.
void storeChecksum(Bytes& bytes, std::size_t offset, std::uint16_t sum);

class Ip {
 public:
  Ip(std::optional<Link>& link, const Addresses& addresses) : link_(link), addresses_(addresses) {}

  /// The largest packet that may be sent now.
  std::size_t mtu() const { return link_ ? std::min(link_->mtu(), defaultMtu) : defaultMtu; }
  /// False if there is no link, it is down, or it refused the packet.
  bool send(const IpHeader& header, ByteView payload);

  /// Answers an echo request, and hands back what concerns a socket.
  std::optional<IcmpNotice> icmp_handler(const IpPacket& packet);
  void icmp_unreach(const IpPacket& offending, std::uint8_t code);

  std::size_t defaultMtu = kDefaultMru;

 private:
  void icmp_Reply(const IpPacket& cause, Bytes message);
  std::optional<IcmpNotice> noticeOf(IcmpType type, std::uint8_t code, ByteReader body) const;

  std::optional<Link>& link_;
  const Addresses& addresses_;
  std::uint16_t lastId_ = 0;
  std::uint16_t nextIcmpId_ = 0;
};

}  // namespace tessaro::ikor::ppp

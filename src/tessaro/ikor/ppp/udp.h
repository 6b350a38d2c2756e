// UDP (RFC 768). A socket keeps only the latest datagram.
#pragma once

#include "tessaro/ikor/ppp/socket.h"

namespace tessaro::ikor::ppp {

class Udp {
 public:
  Udp(Ip& ip, SocketPool& pool, const Addresses& addresses) : ip_(ip), pool_(pool), addresses_(addresses) {}

  /// With peer 0 the first sender becomes the peer; `kEveryAddress` hears all senders.
  void udp_open(Socket& socket, Port localPort, Address peer, Port peerPort, DataHandler handler = {});
  void udp_close(Socket& socket);
  static Bytes udp_read(Socket& socket, std::size_t limit) { return socket.takeReceived(limit); }
  /// One datagram, of as much of the data as fits the link. Gives how much that was, even if the link lost it.
  std::size_t udp_write(const Socket& socket, ByteView data);

  void receive(const IpPacket& packet);
  void udp_cancel(const IcmpNotice& notice);

 private:
  /// The socket with that peer, or else one on the port that has none yet or hears everybody.
  Socket* find(Port myPort, Address hisAddress, Port hisPort) const;

  Ip& ip_;
  SocketPool& pool_;
  const Addresses& addresses_;
};

}  // namespace tessaro::ikor::ppp

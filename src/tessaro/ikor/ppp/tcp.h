// TCP (RFC 793) for a short serial link: no half-close, no backlog, and one out-of-order range.
#pragma once

#include "tessaro/ikor/ppp/segment.h"
#include "tessaro/ikor/ppp/socket.h"

namespace tessaro::ikor::ppp {

class Tcp {
 public:
  Tcp(Host& host, Ip& ip, SocketPool& pool, const Addresses& addresses)
      : host_(host), ip_(ip), pool_(pool), addresses_(addresses) {}

  // The calls of a socket's owner, in tcp.cpp.

  /// A local port of 0 means any. False for one of our own addresses.
  bool tcp_open(Socket& socket, Port localPort, Address peer, Port peerPort, DataHandler handler = {});
  /// A time-out of 0 means none.
  void tcp_listen(Socket& socket, Port localPort, Address peer = 0, Port peerPort = 0, DataHandler handler = {},
                  unsigned timeoutSeconds = 0);
  /// Sends what is left, then FIN.
  void tcp_close(Socket& socket);
  void tcp_abort(Socket& socket);
  void tcp_shutdown();
  Bytes tcp_read(Socket& socket, std::size_t limit);
  /// How much the send buffer took; nothing unless the connection is established.
  std::optional<std::size_t> tcp_write(Socket& socket, ByteView data);
  /// Takes the socket off the list. Unread data of a connection that had not begun to close stays readable.
  void tcp_unthread(Socket& socket);

  Socket* tcp_lookup(Address peer, Port peerPort, Port localPort) const;
  bool tcp_checkfor(const Socket& socket) const { return socket.protocol == IpProtocol::tcp && pool_.isOpen(socket); }
  static bool tcp_established(const Socket& socket) { return socket.state > TcpState::synReceived; }
  void tcp_default_mtu(std::size_t mtu) { ip_.defaultMtu = std::max(mtu, kIpHeaderSize + kTcpHeaderSize + 1); }

  // Sending and timers, in tcp_output.cpp.

  /// At least an acknowledgment. False if the link refused a segment.
  bool tcp_send(Socket& socket);
  void tcp_sendsoon(Socket& socket);
  void runTimers();

  // Input, in tcp_input.cpp.

  void receive(const IpPacket& packet);
  void tcp_cancel(const IcmpNotice& notice);

  // In seconds. The last two are off at 0.
  unsigned sock_delay = 30;
  unsigned sock_data_timeout = 120;
  unsigned sock_inactive = 0;
  /// New sockets take this as their `yield`.
  std::function<void()> system_yield;

 private:
  /// For each step of opening and of closing.
  static constexpr Millis kStateTimeout = 13'000;
  /// Added to the retransmission time-out, for the peer's delay in acknowledging.
  static constexpr Millis kAcknowledgmentDelay = 100;

  void prepare(Socket& socket, Port localPort, Address peer, Port peerPort, DataHandler handler);
  void enter(Socket& socket, TcpState state) const;
  void drop(Socket& socket, SocketError reason);
  Deadline after(unsigned seconds) const { return seconds == 0 ? 0 : host_.set_timeout(seconds * 1000); }
  /// It follows the link, which may come up after a socket has begun to listen.
  std::size_t mss(const Socket& socket) const;

  bool transmit(const Socket& socket, Segment segment);
  Segment segmentAt(const Socket& socket, std::size_t offset, std::size_t size) const;
  void noteSent(Socket& socket, bool carriedData);
  void scheduleSend(Socket& socket);
  void tcp_rst(const IpHeader& header, const Segment& segment);
  void retransmit(Socket& socket);

  Socket* match(const IpHeader& header, const Segment& segment) const;
  void receiveStray(const IpHeader& header, const Segment& segment);
  void measureTrip(Socket& socket) const;
  void step(Socket& socket, const IpHeader& header, const Segment& segment);
  void stepListen(Socket& socket, const IpHeader& header, const Segment& segment);
  void stepSynSent(Socket& socket, const IpHeader& header, const Segment& segment);
  void stepSynReceived(Socket& socket, const Segment& segment);
  void stepEstablished(Socket& socket, const Segment& segment);
  void stepFinWait(Socket& socket, const Segment& segment);
  void stepLastAck(Socket& socket, const Segment& segment);
  void tcp_ProcessData(Socket& socket, const Segment& segment) const;

  Host& host_;
  Ip& ip_;
  SocketPool& pool_;
  const Addresses& addresses_;
  std::optional<Millis> lastTimerScan_;
  std::optional<Millis> lastReset_;
};

}  // namespace tessaro::ikor::ppp

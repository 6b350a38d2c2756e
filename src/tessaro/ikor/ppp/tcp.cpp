/*
 * Carries out what a socket's owner asks of TCP, from opening to closing. Opening, reading,
 * writing and closing update the socket's buffers, state and deadlines, then send through tcp_send
 * or leave it to tcp_sendsoon, whose deadline runTimers serves. A socket enters the pool in
 * prepare, where incoming segments find it. It leaves through tcp_unthread: at once when dropped,
 * or after an orderly end once its received data has been read.
 */
#include "tessaro/ikor/ppp/tcp.h"

#include <algorithm>
#include <utility>

namespace tessaro::ikor::ppp {
namespace {

constexpr Millis kFirstRto = 1000;
constexpr Millis kTimeWait = 2000;

}  // namespace

void Tcp::prepare(Socket& socket, Port localPort, Address peer, Port peerPort, DataHandler handler) {
  pool_.open(socket, IpProtocol::tcp, localPort);
  socket.myAddress = addresses_.my_ip_addr;
  socket.hisAddress = peer;
  socket.hisPort = peerPort;
  // This number belongs to our SYN. It goes up by one when the SYN is acknowledged, and then names
  // the first byte of toSend.
  socket.sequence = intel(host_.TIME_READ_MS() + 1);
  socket.dataHandler = std::move(handler);
  socket.yield = system_yield;
}

bool Tcp::tcp_open(Socket& socket, Port localPort, Address peer, Port peerPort, DataHandler handler) {
  prepare(socket, localPort, peer, peerPort, std::move(handler));
  if (addresses_.isOurs(peer)) {
    drop(socket, SocketError::ownAddress);
    return false;
  }
  socket.state = TcpState::synSent;
  socket.rto = kFirstRto;
  socket.connectionTimer = after(sock_delay);
  tcp_send(socket);
  // Replaces the time set by tcp_send, which adds kAcknowledgmentDelay, so that the first SYN is
  // repeated after 1000 ms.
  socket.retransmitTime = host_.set_timeout(kFirstRto);
  return true;
}

void Tcp::tcp_listen(Socket& socket, Port localPort, Address peer, Port peerPort, DataHandler handler,
                     unsigned timeoutSeconds) {
  prepare(socket, localPort, peer, peerPort, std::move(handler));
  socket.state = TcpState::listen;
  socket.connectionTimer = after(timeoutSeconds);
}

void Tcp::tcp_close(Socket& socket) {
  if (socket.protocol != IpProtocol::tcp || socket.state > TcpState::establishedClosing) return;
  if (socket.state == TcpState::listen) return tcp_abort(socket);
  if (socket.state == TcpState::synSent) return tcp_unthread(socket);

  if (socket.toSend.empty()) {
    socket.noteError(SocketError::closedByUs);
    enter(socket, TcpState::finWait1);
    tcp_send(socket);
    return;
  }
  socket.pushes = true;
  // Only the first call schedules a send. stepEstablished calls again as segments come in, and the
  // FIN goes out once toSend is empty.
  if (std::exchange(socket.state, TcpState::establishedClosing) != TcpState::establishedClosing) tcp_sendsoon(socket);
}

void Tcp::tcp_abort(Socket& socket) {
  if (socket.state != TcpState::listen && socket.state != TcpState::closed) {
    // The RST takes the number after all that was sent: sequence 5000 with 300 bytes
    // unacknowledged gives 5300.
    transmit(socket, {.sequence = socket.sequence + static_cast<std::uint32_t>(socket.unacknowledged),
                      .flags = Segment::rst | Segment::ack});
  }
  drop(socket, SocketError::aborted);
}

void Tcp::tcp_shutdown() {
  for (Socket* socket : pool_.openSockets(IpProtocol::tcp)) tcp_abort(*socket);
}

Bytes Tcp::tcp_read(Socket& socket, std::size_t limit) {
  Bytes taken = socket.takeReceived(limit);
  if (taken.empty() || socket.state == TcpState::closed) return taken;
  // The window has opened.
  if (socket.received.empty()) {
    tcp_send(socket);
  } else {
    tcp_sendsoon(socket);
  }
  return taken;
}

std::optional<std::size_t> Tcp::tcp_write(Socket& socket, ByteView data) {
  if (socket.state != TcpState::established) return std::nullopt;
  const bool wasIdle = socket.toSend.empty();
  const std::size_t count = std::min(data.size(), Socket::kBufferSize - socket.toSend.size());
  if (count == 0) return 0;
  append(socket.toSend, data.first(count));
  socket.dataTimer = after(sock_data_timeout);

  if ((socket.mode & SocketMode::noFlush) != 0) {
    socket.mode &= ~SocketMode::noFlush;
  } else if ((socket.mode & SocketMode::noNagle) != 0 || wasIdle || socket.toSend.size() > mss(socket) / 2) {
    // A small write behind waiting data is delayed, to be joined with others. With an mss of 1000,
    // more than 500 buffered bytes go at once.
    tcp_send(socket);
  } else {
    tcp_sendsoon(socket);
  }
  return count;
}

void Tcp::tcp_unthread(Socket& socket) {
  pool_.remove(socket);
  // Looks at the state that the connection had, so it must come before the change to closed.
  if (socket.received.empty() || socket.state >= TcpState::finWait1) socket.protocol = IpProtocol::none;
  socket.state = TcpState::closed;
}

Socket* Tcp::tcp_lookup(Address peer, Port peerPort, Port localPort) const {
  for (Socket* socket : pool_.openSockets(IpProtocol::tcp)) {
    if (socket->hisAddress == peer && socket->hisPort == peerPort && socket->myPort == localPort) return socket;
  }
  return nullptr;
}

// Entering the same state again renews its time limit, as stepSynReceived and stepLastAck do.
void Tcp::enter(Socket& socket, TcpState state) const {
  socket.state = state;
  const bool isLasting = state == TcpState::established || state == TcpState::closed;
  socket.connectionTimer = isLasting ? 0 : host_.set_timeout(state == TcpState::timeWait ? kTimeWait : kStateTimeout);
}

/// Ends the connection without a word, and with whatever was unread or unsent.
void Tcp::drop(Socket& socket, SocketError reason) {
  socket.noteError(reason);
  socket.received.clear();
  socket.toSend.clear();
  tcp_unthread(socket);
}

// A peer's size of 0 becomes 1, so that tcp_send still moves forward. With ours at 960, his 1400
// becomes 960 and his 536 stays.
std::size_t Tcp::mss(const Socket& socket) const {
  const std::size_t ours = ip_.mtu() - kIpHeaderSize - kTcpHeaderSize;
  return std::clamp<std::size_t>(socket.hisMss.value_or(ours), 1, ours);
}

}  // namespace tessaro::ikor::ppp

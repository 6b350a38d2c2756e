/*
 * Moves packets from the PPP link to the TCP, UDP and ICMP code and offers socket calls that pick
 * the protocol by the record. Nothing arrives and no timer runs except through tcp_tick, so the
 * blocking calls here tick in a loop and call the socket's yield between rounds. The delay
 * functions share one such loop, await, and differ in what they look for and which error a timeout
 * leaves.
 */
#include "tessaro/ikor/ppp/stack.h"

#include <algorithm>

namespace tessaro::ikor::ppp {
namespace {

constexpr std::uint8_t kProtocolUnreachable = 2;

bool isTcp(const Socket& socket) { return socket.protocol == IpProtocol::tcp; }

bool isUdp(const Socket& socket) { return socket.protocol == IpProtocol::udp; }

void yield(const Socket& socket) {
  if (socket.yield) socket.yield();
}

}  // namespace

bool Stack::ppp_init(const LinkSettings& settings, bool authRequired) {
  // A link that already exists is left as it is, and the new settings are not looked at.
  if (link_) return false;
  link_.emplace(host_, random_, addresses, settings, authRequired);
  return true;
}

void Stack::sock_init() {
  // Every record becomes closed and unheld, so pointers from before no longer stand for open
  // sockets.
  pool = {};
  random_.magic_init(host_.TIME_READ_MS());
}

bool Stack::tcp_tick(Socket* socket) {
  // A closed TCP socket is let go only once its input has been read, so a reader can still fetch
  // what came before the end. With null, the call just serves the stack and returns false.
  if (socket != nullptr && isTcp(*socket) && socket->state == TcpState::closed && socket->received.empty()) {
    tcp.tcp_unthread(*socket);
  }
  while (const auto packet = link_ ? link_->pkt_received() : std::nullopt) receive(*packet);
  // Timers run after the waiting packets, so an acknowledgment that has already arrived counts
  // before a retransmission is considered.
  tcp.runTimers();
  return socket != nullptr && socket->protocol != IpProtocol::none;
}

void Stack::receive(ByteView bytes) {
  const auto packet = IpPacket::parse(bytes);
  if (!packet) return;
  if (packet->protocol == IpProtocol::tcp) return tcp.receive(*packet);
  if (packet->protocol == IpProtocol::udp) return udp.receive(*packet);
  if (packet->protocol != IpProtocol::icmp) {
    // Only packets addressed to this side are answered; others of an unknown protocol are dropped.
    if (addresses.is_local_addr(packet->destination)) ip.icmp_unreach(*packet, kProtocolUnreachable);
  } else if (const auto notice = ip.icmp_handler(*packet)) {
    // An ICMP error concerns an earlier packet, so the protocol named in the notice decides who is
    // told.
    if (notice->protocol == IpProtocol::tcp) tcp.tcp_cancel(*notice);
    if (notice->protocol == IpProtocol::udp) udp.udp_cancel(*notice);
  }
}

Bytes Stack::sock_fastread(Socket& socket, std::size_t limit) {
  if (isTcp(socket)) return tcp.tcp_read(socket, limit);
  return isUdp(socket) ? Udp::udp_read(socket, limit) : Bytes{};
}

std::optional<std::size_t> Stack::sock_fastwrite(Socket& socket, ByteView data) {
  if (isUdp(socket)) return udp.udp_write(socket, data);
  if (!isTcp(socket)) return 0;
  if (!data.empty()) socket.pushes = true;
  return tcp.tcp_write(socket, data);
}

Bytes Stack::sock_read(Socket& socket, std::size_t count) {
  Bytes data = sock_fastread(socket, count);
  // Blocks until the count is reached or the socket is gone, and in the latter case returns the
  // shorter data.
  while (data.size() < count && tcp_tick(&socket)) {
    append(data, sock_fastread(socket, count - data.size()));
    yield(socket);
  }
  return data;
}

std::optional<std::size_t> Stack::sock_write(Socket& socket, ByteView data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const auto taken = sock_fastwrite(socket, data.subspan(written));
    if (!taken) socket.noteError(SocketError::writeFailed);
    // The tick comes before the test for 0, so a record that is no longer a socket, which takes 0,
    // gives nothing and not a short count.
    if (!taken || !tcp_tick(&socket)) return std::nullopt;
    // A live socket that takes no more ends the call with what was written so far; it does not
    // wait for space.
    if (*taken == 0) break;
    written += *taken;
    yield(socket);
  }
  return written;
}

void Stack::sock_close(Socket& socket) {
  if (isUdp(socket)) return udp.udp_close(socket);
  tcp.tcp_close(socket);
  // If the close left the socket in the closed state with nothing to read, this tick lets it go at
  // once.
  tcp_tick(&socket);
}

void Stack::sock_abort(Socket& socket) {
  if (isUdp(socket)) udp.udp_close(socket);
  if (isTcp(socket)) tcp.tcp_abort(socket);
}

unsigned Stack::sock_mode(Socket& socket, unsigned mode) {
  // Replaces the two lowest flags and keeps the rest: 5 with a new mode of 2 becomes 6, so noNagle
  // stays set.
  return socket.mode = (socket.mode & ~(SocketMode::text | SocketMode::noUdpChecksum)) | mode;
}

std::size_t Stack::sock_setbuf(Socket& socket, std::size_t size) {
  // Size 0 restores the default of 16384. A capacity below what is already buffered drops nothing;
  // the space is then 0.
  return socket.receiveCapacity = size == 0 ? Socket::kBufferSize : size;
}

void Stack::sock_flush(Socket& socket) {
  socket.mode &= ~SocketMode::noFlush;
  if (!isTcp(socket) || socket.toSend.empty()) return;
  socket.pushes = true;
  // Into a closed window there is nothing to send; the timers probe it.
  if (socket.unacknowledged == 0 && socket.hisWindow > 0) tcp.tcp_send(socket);
}

void Stack::sock_noflush(Socket& socket) {
  socket.pushes = !socket.pushes;
  socket.mode |= SocketMode::noFlush;
}

void Stack::sock_flushnext(Socket& socket) {
  socket.pushes = true;
  socket.mode &= ~SocketMode::noFlush;
}

void Stack::sock_sturdy(Socket& socket, unsigned tolerance) {
  socket.tolerance = tolerance;
  // Errors counted earlier weigh at once: with 5 counted, a tolerance of 3 aborts and one of 5
  // does not.
  if (tolerance < socket.icmpErrors) sock_abort(socket);
}

void Stack::sock_yield(Socket* socket, std::function<void()> callback) {
  (socket != nullptr ? socket->yield : tcp.system_yield) = std::move(callback);
}

std::size_t Stack::sock_dataready(const Socket& socket) {
  if (socket.protocol == IpProtocol::none) return 0;
  const bool hasLine = asText(socket.received).find_first_of("\r\n") != std::string_view::npos;
  const bool canGrow =
      socket.receiveSpace() > 0 && socket.state != TcpState::lastAck && socket.state != TcpState::closed;
  // In text mode nothing is reported until a line end is in the buffer. When the buffer is full or
  // no more can come, the part line is reported after all, or a reader would wait for it forever.
  return (socket.mode & SocketMode::text) != 0 && !hasLine && canGrow ? 0 : socket.received.size();
}

bool Stack::sock_established(const Socket& socket) {
  return isUdp(socket) || socket.state == TcpState::established || socket.state == TcpState::establishedClosing;
}

Stack::Readiness Stack::sock_sselect(const Socket& socket, Readiness kind) {
  // Tested before the protocol, so data left in a record that is no longer a socket still counts
  // as readable.
  if (kind == Readiness::readable && !socket.received.empty()) return kind;
  if (socket.protocol == IpProtocol::none) return Readiness::gone;
  return kind == Readiness::writable && sock_established(socket) ? kind : Readiness::none;
}

void Stack::ip_timer_init(Socket& socket, unsigned seconds) const {
  socket.userTimer = seconds == 0 ? 0 : host_.set_timeout(seconds * 1000);
}

int Stack::_ip_delay0(Socket& socket, int seconds, const Check& check) {
  return await(socket, seconds, check, SocketError::openTimeout, [&]() -> std::optional<int> {
    if (!tcp_tick(&socket)) {
      // Since the first reason stays, this is recorded only if the socket ended without giving
      // one.
      socket.noteError(SocketError::vanished);
      return kGone;
    }
    return isUdp(socket) || Tcp::tcp_established(socket) ? std::optional(kReady) : std::nullopt;
  });
}

int Stack::_ip_delay1(Socket& socket, int seconds, const Check& check) {
  // The peer may be waiting for data that is still held back, and would then never send the answer
  // awaited here.
  sock_flush(socket);
  return await(socket, seconds, check, SocketError::dataTimeout, [&]() -> std::optional<int> {
    // Looked at before the tick, so input that is already there is reported even if the socket is
    // about to go.
    if (sock_dataready(socket) > 0) return kReady;
    return tcp_tick(&socket) ? std::nullopt : std::optional(kGone);
  });
}

int Stack::_ip_delay2(Socket& socket, int seconds, const Check& check) {
  if (!isTcp(socket)) return kReady;
  return await(socket, seconds, check, SocketError::closeTimeout, [&]() -> std::optional<int> {
    // Unread input would keep a closed socket from being let go in tcp_tick, and the wait would
    // run into its timeout. Here the socket being gone is the success.
    socket.received.clear();
    return tcp_tick(&socket) ? std::nullopt : std::optional(kReady);
  });
}

int Stack::await(Socket& socket, int seconds, const Check& check, SocketError timeout,
                 const std::function<std::optional<int>()>& outcome) {
  // Negative seconds start the timer as 0 does; the comparison with kLookOnce below still uses the
  // value passed in.
  ip_timer_init(socket, static_cast<unsigned>(std::max(seconds, 0)));
  while (!ip_timer_expired(socket)) {
    if (const auto result = outcome()) return *result;
    // The outcome goes first, so a socket that is ready wins over a check that wants to stop. Any
    // result of the check other than 0 ends the wait and is returned unchanged.
    if (const int result = check ? check(socket) : 0; result != 0) return result;
    if (seconds == kLookOnce) return kNotYet;
    yield(socket);
  }
  // Noted before the socket is ended, so that a reason given by the close or abort cannot take its
  // place. A close that timed out is followed by an abort, as closing again would only repeat the
  // wait.
  socket.noteError(timeout);
  if (timeout == SocketError::closeTimeout) {
    sock_abort(socket);
  } else {
    sock_close(socket);
  }
  return kGone;
}

}  // namespace tessaro::ikor::ppp

// What TCP sends, and when.
#include <algorithm>

#include "tessaro/ikor/ppp/tcp.h"

namespace tessaro::ikor::ppp {
namespace {

using Resend = Socket::Resend;

constexpr Millis kSoon = 10;
constexpr Millis kLeisurely = 1000;
constexpr Millis kFallbackRto = 200;
constexpr Millis kLongestRto = 120'000;
constexpr Millis kTimerScanInterval = 50;
constexpr Millis kResetInterval = 100;

/// Whether `interval` has passed since `last`, which then becomes now.
bool takeTurn(std::optional<Millis>& last, Millis now, Millis interval) {
  if (last && now - *last < interval) return false;
  last = now;
  return true;
}

}  // namespace

bool Tcp::transmit(const Socket& socket, Segment segment) {
  segment.sourcePort = socket.myPort;
  segment.destinationPort = socket.hisPort;
  segment.acknowledgment = socket.acknowledgment;
  // Without the limit, a space of 65536 would be cut to 16 bits and announced as 0.
  segment.window = static_cast<std::uint16_t>(std::min<std::size_t>(socket.receiveSpace(), 0xFFFF));
  const IpHeader header{IpProtocol::tcp, socket.myAddress, socket.hisAddress, socket.typeOfService};
  return ip_.send(header, segment.encode(header));
}

Segment Tcp::segmentAt(const Socket& socket, std::size_t offset, std::size_t size) const {
  Segment segment{.sequence = socket.sequence + static_cast<std::uint32_t>(offset),
                  .data = ByteView(socket.toSend).subspan(offset, size)};
  if (socket.state != TcpState::synSent) segment.flags |= Segment::ack;
  if (socket.pushes && size > 0) segment.flags |= Segment::push;
  // Only the segment that reaches the end of toSend carries the FIN: of 1500 bytes with an mss of
  // 1000, the second.
  if (socket.owesFin() && offset + size == socket.toSend.size()) segment.flags |= Segment::fin;
  if (socket.owesSyn()) {
    segment.flags |= Segment::syn;
    segment.mss = static_cast<std::uint16_t>(mss(socket));
  }
  return segment;
}

bool Tcp::tcp_send(Socket& socket) {
  if (socket.state == TcpState::listen || socket.state == TcpState::closed) return true;
  const std::size_t start = socket.resend == Resend::retransmitting ? 0 : socket.unacknowledged;
  // Both ends count from `sequence`. If the window shrinks to 200 with 300 bytes already sent, the
  // end stays at 300 and no data goes.
  const std::size_t end = std::max(start, std::min(socket.toSend.size(), socket.hisWindow));

  std::size_t offset = start;
  unsigned segments = 0;
  // Runs at least once, so that a SYN, a FIN or a bare acknowledgment goes out without data.
  do {
    const std::size_t size = std::min(end - offset, mss(socket));
    if (!transmit(socket, segmentAt(socket, offset, size))) {
      // `unacknowledged` is left as it was, so the next attempt starts from the same byte, even if
      // some segments got through.
      scheduleSend(socket);
      return false;
    }
    offset += size;
  } while (offset < end && ++segments < socket.congestionWindow);

  socket.unacknowledged = offset;
  noteSent(socket, offset > start);
  return true;
}

void Tcp::noteSent(Socket& socket, bool carriedData) {
  socket.wasRecentlySent = false;
  socket.rttStart.reset();
  if (socket.resend == Resend::retransmitting) {
    // Each repetition waits half as long again: 1000, 1500, 2250, up to two minutes.
    socket.rto = socket.rto == 0 ? kFallbackRto : std::min(socket.rto * 3 / 2, kLongestRto);
  } else {
    socket.resend = Resend::normal;
    if (socket.isUnhappy()) socket.rttStart = host_.TIME_READ_MS();
  }
  socket.retransmitTime = host_.set_timeout(socket.rto + kAcknowledgmentDelay);
  // Unlike retransmitTime, this is not put off by incoming segments, so tcp_ProcessData can tell
  // from it that data was lost.
  if (carriedData) socket.dataRetransmitTime = socket.retransmitTime;
}

void Tcp::tcp_sendsoon(Socket& socket) {
  const Deadline soon = host_.set_timeout(socket.state >= TcpState::closeWait ? kLeisurely : kSoon);
  const bool isScheduled = socket.retransmitTime != 0;
  const bool isDueByThen = isScheduled && distance(socket.retransmitTime, soon) <= 0;
  if (socket.rto < kSoon && !socket.wasRecentlySent && (isDueByThen || !isScheduled)) {
    tcp_send(socket);
    // Set after tcp_send, which clears it. A second call before another send is then scheduled
    // instead of sent at once.
    socket.wasRecentlySent = true;
  } else if (!isDueByThen || !(socket.isUnhappy() || socket.resend == Resend::soon)) {
    // An earlier deadline is left alone only if runTimers will act on it, which it does for an
    // unhappy socket or one marked `soon`.
    scheduleSend(socket);
  }
}

void Tcp::scheduleSend(Socket& socket) {
  // An rto of 320 gives 320 / 16 + 10 = 30 ms.
  socket.retransmitTime = host_.set_timeout(socket.state == TcpState::synSent ? kLeisurely : socket.rto / 16 + kSoon);
  socket.resend = Resend::soon;
}

void Tcp::tcp_rst(const IpHeader& header, const Segment& segment) {
  // A reset is never answered with another, and at most one goes out in each kResetInterval,
  // whatever the connection.
  if (segment.has(Segment::rst) || !takeTurn(lastReset_, host_.TIME_READ_MS(), kResetInterval)) return;
  Segment reset{.sourcePort = segment.destinationPort, .destinationPort = segment.sourcePort, .flags = Segment::rst};
  if (segment.has(Segment::ack)) {
    reset.sequence = segment.acknowledgment;
  } else {
    // Covers all that the segment used up: a SYN numbered 700 without data gives 701.
    reset.acknowledgment = segment.end() + segment.has(Segment::syn) + segment.has(Segment::fin);
    reset.flags |= Segment::ack;
  }
  const IpHeader back{IpProtocol::tcp, header.destination, header.source, header.typeOfService};
  ip_.send(back, reset.encode(back));
}

void Tcp::runTimers() {
  if (!takeTurn(lastTimerScan_, host_.TIME_READ_MS(), kTimerScanInterval)) return;
  for (Socket* entry : pool_.openSockets(IpProtocol::tcp)) {
    Socket& socket = *entry;
    if (socket.state != TcpState::closed && (socket.isUnhappy() || socket.resend == Resend::soon)) {
      if (host_.chk_timeout(socket.retransmitTime)) retransmit(socket);
      if (host_.chk_timeout(socket.dataTimer)) {
        socket.noteError(SocketError::noProgress);
        tcp_abort(socket);
        continue;
      }
    }

    if (host_.chk_timeout(socket.inactivityTimer)) {
      socket.inactivityTimer = 0;
      socket.noteError(SocketError::inactive);
      tcp_close(socket);
    } else if (host_.chk_timeout(socket.connectionTimer)) {
      if (socket.state == TcpState::timeWait) return enter(socket, TcpState::closed);
      socket.noteError(SocketError::connectionTimeout);
      return tcp_abort(socket);
    }
    // A connection that ended in good order leaves the pool here, once its owner has read
    // everything.
    if (socket.state == TcpState::closed && socket.received.empty()) tcp_unthread(socket);
  }
}

// Serves every send that has come due. One marked `soon` is no repetition: it passes both branches
// and goes on from where the last send stopped.
void Tcp::retransmit(Socket& socket) {
  socket.retransmitTime = 0;
  if (socket.resend == Resend::retransmitting && socket.hisWindow == 0) {
    // One byte, to learn whether the window has opened.
    socket.hisWindow = 1;
  } else if (socket.resend == Resend::normal) {
    // Takes off a quarter, rounded in favour of the window: 8 becomes 6, 4 becomes 3, and 3 or
    // less stays.
    socket.congestionWindow = (socket.congestionWindow * 3 + 3) / 4;
    socket.windowCount = 0;
    socket.resend = Resend::retransmitting;
    socket.unacknowledged = 0;
  }
  if (!socket.toSend.empty()) socket.pushes = true;
  tcp_send(socket);
}

}  // namespace tessaro::ikor::ppp

// What TCP does with a segment or an ICMP message.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "tessaro/ikor/ppp/tcp.h"

namespace tessaro::ikor::ppp {
namespace {

using Resend = Socket::Resend;

constexpr std::size_t kLargestWindow = 32767;
constexpr unsigned kLargestCongestionWindow = 255;
// The smoothed time is kept in eighths of a millisecond, so this is 10 s. The deviation is kept in
// quarters, so its limit is 5 s.
constexpr std::int32_t kLargestSmoothedRtt = 80'000;
constexpr std::int32_t kLargestRttDeviation = 20'000;
constexpr Millis kLargestSlowedRto = 60'000;
constexpr unsigned kEndlessTolerance = 100;

void takeWindow(Socket& socket, const Segment& segment) {
  socket.hisWindow = std::min<std::size_t>(segment.window, kLargestWindow);
}

/// Whether the segment acknowledges all our data and the SYN or FIN that goes with it.
bool acknowledgesControl(const Socket& socket, const Segment& segment) {
  // A SYN or FIN takes one sequence number after the data. With sequence 1000 and 20 bytes in
  // toSend, only 1021 will do.
  return segment.has(Segment::ack) &&
         distance(segment.acknowledgment, socket.sequence) == std::ssize(socket.toSend) + 1;
}

/// After the segment's data has been taken.
bool isFinInSequence(const Socket& socket, const Segment& segment) {
  // The FIN counts only when all data before it was taken: 100 bytes from 500 need an
  // acknowledgment of 600. If the buffer or the handler took less, the peer has to send the rest
  // and the FIN again.
  return segment.has(Segment::fin | Segment::ack) && socket.outOfOrder.empty() &&
         segment.end() == socket.acknowledgment;
}

/// How many bytes were newly acknowledged; nothing for an acknowledgment of bytes that we do not hold.
std::optional<std::size_t> tcp_ProcessAck(Socket& socket, std::uint32_t acknowledgment) {
  // An old acknowledgment wraps round to a huge count and fails the next test: 990 against
  // sequence 1000 gives 4294967286. A repeated one gives 0.
  const std::size_t count = acknowledgment - socket.sequence;
  if (count > socket.toSend.size()) return std::nullopt;
  socket.toSend.erase(socket.toSend.begin(), socket.toSend.begin() + static_cast<std::ptrdiff_t>(count));
  // May be less than `count`, because a retransmission starts it again at 0 while earlier segments
  // can still be acknowledged.
  socket.unacknowledged -= std::min(count, socket.unacknowledged);
  socket.sequence = acknowledgment;
  return count;
}

/// `data` without its first `skipped` bytes, and at most `limit` long.
ByteView middleOf(ByteView data, std::size_t skipped, std::size_t limit = SIZE_MAX) {
  data = data.subspan(std::min(skipped, data.size()));
  return data.first(std::min(limit, data.size()));
}

void takeInSequence(Socket& socket, ByteView data) {
  if (socket.discardsInput || socket.dataHandler) {
    // What the handler does not take stays unacknowledged, so the peer sends it again.
    const std::size_t taken = socket.discardsInput ? data.size() : std::min(socket.dataHandler(data), data.size());
    socket.acknowledgment += static_cast<std::uint32_t>(taken);
    return;
  }
  // The bytes missing before the held range. With acknowledgment 1000 and 1200 to 1299 held, 300
  // new bytes are cut to 200; they fill the gap exactly, so the held 100 follow and the
  // acknowledgment becomes 1300.
  const std::size_t gap = socket.outOfOrder.empty() ? SIZE_MAX : socket.outOfOrderStart - socket.acknowledgment;
  data = middleOf(data, 0, std::min(gap, socket.receiveSpace()));
  append(socket.received, data);
  socket.acknowledgment += static_cast<std::uint32_t>(data.size());
  if (data.size() != gap) return;
  socket.acknowledgment += static_cast<std::uint32_t>(socket.outOfOrder.size());
  append(socket.received, std::exchange(socket.outOfOrder, {}));
}

// Keeps data that came too early, as far as the receive space reaches. `start` must lie beyond the
// acknowledgment, or `gap` wraps round.
void holdOutOfOrder(Socket& socket, std::uint32_t start, ByteView data) {
  const std::size_t gap = start - socket.acknowledgment;
  if (socket.discardsInput || socket.dataHandler || gap >= socket.receiveSpace()) return;
  data = middleOf(data, 0, socket.receiveSpace() - gap);

  Bytes& held = socket.outOfOrder;
  if (held.empty()) socket.outOfOrderStart = start;
  // How far the segment begins before the held range. One that would leave a hole on either side
  // is ignored, as there is only one range. With 1200 to 1299 held, a segment from 1100 to 1199 is
  // put in front, and one from 1250 to 1349 adds its last 50 bytes.
  const std::ptrdiff_t lead = distance(socket.outOfOrderStart, start);
  if (lead > std::ssize(data) || -lead > std::ssize(held)) return;
  if (lead > 0) {
    held.insert(held.begin(), data.begin(), data.begin() + lead);
    socket.outOfOrderStart = start;
  }
  append(held, middleOf(data, socket.outOfOrderStart + static_cast<std::uint32_t>(held.size()) - start));
}

// The estimates grow along with the time-out, because measureTrip computes the next time-out from
// them and would otherwise undo the slowing at once.
void slowDown(Socket& socket) {
  socket.congestionWindow = 1;
  socket.windowCount = 1;
  socket.smoothedRtt = std::min(4 * socket.smoothedRtt, kLargestSmoothedRtt);
  socket.rttDeviation = std::min(4 * socket.rttDeviation, kLargestRttDeviation);
  socket.rto = std::min(4 * socket.rto, kLargestSlowedRto);
}

}  // namespace

void Tcp::receive(const IpPacket& packet) {
  const auto segment = Segment::parse(packet.payload);
  if (!segment || !addresses_.is_local_addr(packet.destination)) return;
  Socket* matched = match(packet, *segment);
  if (matched == nullptr) return receiveStray(packet, *segment);

  Socket& socket = *matched;
  socket.inactivityTimer = after(sock_inactive);
  // Checked before the segment's flags and data can act on the matched socket. Our acknowledgment
  // shows the peer what is still missing.
  if (packet.sumWith(packet.payload) != kSoundSum) {
    return socket.state == TcpState::lastAck ? tcp_rst(packet, *segment) : tcp_sendsoon(socket);
  }
  // A connection that ended in good order keeps the data that its owner has yet to read.
  if (socket.state == TcpState::closed) return;
  if (segment->has(Segment::rst)) return drop(socket, SocketError::reset);

  measureTrip(socket);
  // Uses the time-out that measureTrip has just updated. The deadline only moves later: at 5000
  // with an rto of 300, one of 5200 becomes 5400, and one of 6000 stays.
  const Deadline earliest = host_.set_timeout(socket.rto + kAcknowledgmentDelay);
  if (socket.retransmitTime == 0 || distance(earliest, socket.retransmitTime) > 0) socket.retransmitTime = earliest;

  step(socket, packet, *segment);
  // Any segment that gets this far restarts the limit, not only one that acknowledges data.
  socket.dataTimer = socket.toSend.empty() ? 0 : after(sock_data_timeout);
  if (socket.isUnhappy()) tcp_sendsoon(socket);
}

// An exact match wins wherever it stands in the pool. Otherwise the first socket listening for any
// peer is taken, but only for a SYN.
Socket* Tcp::match(const IpHeader& header, const Segment& segment) const {
  Socket* listener = nullptr;
  for (Socket* socket : pool_.openSockets(IpProtocol::tcp)) {
    if (socket->myPort != segment.destinationPort) continue;
    if (socket->hisPort != 0 && socket->hisPort == segment.sourcePort && socket->hisAddress == header.source &&
        socket->myAddress == header.destination) {
      return socket;
    }
    if (listener == nullptr && socket->state == TcpState::listen && socket->hisPort == 0) listener = socket;
  }
  return segment.has(Segment::syn) ? listener : nullptr;
}

// A RST gets no answer. It refuses an opening only if it acknowledges the SYN that we sent.
void Tcp::receiveStray(const IpHeader& header, const Segment& segment) {
  if (!segment.has(Segment::rst)) return tcp_rst(header, segment);
  for (Socket* socket : pool_.openSockets(IpProtocol::tcp)) {
    const bool isAddressed = socket->myAddress == header.destination && socket->myPort == segment.destinationPort;
    if (isAddressed && socket->owesSyn() && acknowledgesControl(*socket, segment)) drop(*socket, SocketError::refused);
  }
}

// Jacobson's estimate. By Karn's rule the answer to a retransmission is not timed.
void Tcp::measureTrip(Socket& socket) const {
  const bool wasRetransmitting = socket.resend == Resend::retransmitting;
  if (wasRetransmitting) socket.resend = Resend::normal;
  if (wasRetransmitting || !socket.rttStart) return;

  const std::int32_t trip = std::clamp(distance(host_.TIME_READ_MS(), *socket.rttStart), 0, kLargestSmoothedRtt);
  // Example: smoothedRtt 800 (100 ms), rttDeviation 80 (20 ms) and a trip of 140 give a difference
  // of 40, then 840 and 100. The rto is (100 + 210 + 1) / 2 = 155, the mean plus twice the
  // deviation.
  const std::int32_t difference = trip - socket.smoothedRtt / 8;
  socket.smoothedRtt = std::min(socket.smoothedRtt + difference, kLargestSmoothedRtt);
  socket.rttDeviation =
      std::min(socket.rttDeviation + std::abs(difference) - socket.rttDeviation / 4, kLargestRttDeviation);
  socket.rto = static_cast<Millis>(socket.rttDeviation + socket.smoothedRtt / 4 + 1) / 2;
  socket.rttStart.reset();
  socket.resend = Resend::normal;
  // The window grows by one after as many timed answers as it has segments: from a count of 0, the
  // fourth answer turns 4 into 5.
  if (++socket.windowCount < socket.congestionWindow) return;
  socket.congestionWindow = std::min(socket.congestionWindow + 1, kLargestCongestionWindow);
  socket.windowCount = 0;
}

void Tcp::step(Socket& socket, const IpHeader& header, const Segment& segment) {
  switch (socket.state) {
    case TcpState::listen:
      return stepListen(socket, header, segment);
    case TcpState::synSent:
      return stepSynSent(socket, header, segment);
    case TcpState::synReceived:
      return stepSynReceived(socket, segment);
    case TcpState::established:
    case TcpState::establishedClosing:
      return stepEstablished(socket, segment);
    case TcpState::finWait1:
    case TcpState::finWait2:
      return stepFinWait(socket, segment);
    case TcpState::closing:
      if (segment.has(Segment::fin) || segment.sequence != socket.acknowledgment) return;
      if (!acknowledgesControl(socket, segment)) return;
      ++socket.sequence;
      return enter(socket, TcpState::timeWait);
    case TcpState::lastAck:
      return stepLastAck(socket, segment);
    case TcpState::timeWait:
      if (!segment.has(Segment::fin | Segment::ack)) return;
      // The peer repeats his FIN when our last acknowledgment was lost. This must come before
      // closed, in which tcp_send sends nothing.
      tcp_send(socket);
      return enter(socket, TcpState::closed);
    default:
      return;
  }
}

void Tcp::stepListen(Socket& socket, const IpHeader& header, const Segment& segment) {
  // Possible when the socket listens for one given peer, since match then finds it without a SYN.
  if (!segment.has(Segment::syn)) return tcp_rst(header, segment);
  socket.typeOfService = std::max(socket.typeOfService, header.typeOfService);
  socket.myAddress = header.destination;
  socket.hisAddress = header.source;
  socket.hisPort = segment.sourcePort;
  socket.acknowledgment = segment.sequence + 1;
  enter(socket, TcpState::synReceived);
  tcp_send(socket);
}

void Tcp::stepSynSent(Socket& socket, const IpHeader& header, const Segment& segment) {
  if (!segment.has(Segment::syn)) return tcp_rst(header, segment);
  if (!segment.has(Segment::ack)) {
    // Both ends have opened at once. Our own SYN is still to be acknowledged.
    socket.acknowledgment = segment.sequence + 1;
    return enter(socket, TcpState::synReceived);
  }
  if (acknowledgesControl(socket, segment)) {
    ++socket.sequence;
    socket.acknowledgment = segment.sequence + 1;
    socket.hisMss = segment.mss;
    takeWindow(socket, segment);
    enter(socket, TcpState::established);
  } else {
    // The peer answers some other SYN than ours. The RST uses the number he expects, the state
    // stays, and the tcp_send below repeats our SYN.
    transmit(socket, {.sequence = segment.acknowledgment, .flags = Segment::rst});
  }
  tcp_send(socket);
}

// Data that comes with the last step of the handshake is left for the peer to send again.
void Tcp::stepSynReceived(Socket& socket, const Segment& segment) {
  if (segment.has(Segment::syn)) {
    // The peer has repeated his SYN, so our answer is sent again and the time limit renewed.
    enter(socket, TcpState::synReceived);
    tcp_send(socket);
  } else if (acknowledgesControl(socket, segment)) {
    ++socket.sequence;
    takeWindow(socket, segment);
    enter(socket, TcpState::established);
  }
}

void Tcp::stepEstablished(Socket& socket, const Segment& segment) {
  if (!segment.has(Segment::ack)) return;
  if (segment.has(Segment::syn)) {
    tcp_send(socket);
    return;
  }
  const auto acknowledged = tcp_ProcessAck(socket, segment.acknowledgment);
  // The next send then starts again from the oldest byte that we hold.
  if (!acknowledged) socket.unacknowledged = 0;
  tcp_ProcessData(socket, segment);

  if (isFinInSequence(socket, segment)) {
    ++socket.acknowledgment;
    socket.noteError(SocketError::closedByPeer);
    enter(socket, TcpState::lastAck);
    tcp_send(socket);
    return;
  }

  const bool madeProgress = acknowledged.value_or(0) > 0;
  // A bare acknowledgment that brings nothing new gets no answer, or the two ends would
  // acknowledge each other without end.
  if ((madeProgress && !socket.toSend.empty()) || !segment.data.empty()) {
    // Measured after the data was taken. With 300 bytes of space left and an mss of 1000 the limit
    // is 500, so a segment of 600 is answered at once and one of 200 can wait.
    const bool fillsWindow = segment.data.size() > std::max(socket.receiveSpace(), mss(socket) / 2);
    if (!socket.outOfOrder.empty() || madeProgress || fillsWindow) {
      socket.pushes = true;
      tcp_send(socket);
    } else {
      tcp_sendsoon(socket);
    }
  }
  // If this segment acknowledged the last of toSend, the FIN goes out now.
  if (socket.state == TcpState::establishedClosing) tcp_close(socket);
}

void Tcp::stepFinWait(Socket& socket, const Segment& segment) {
  if (!segment.has(Segment::ack)) return;
  tcp_ProcessData(socket, segment);
  // Worked out before the state and sequence change below, as it depends on both.
  const bool finIsNewlyAcknowledged = socket.state == TcpState::finWait1 && acknowledgesControl(socket, segment);

  if (isFinInSequence(socket, segment)) {
    ++socket.acknowledgment;
    if (finIsNewlyAcknowledged) ++socket.sequence;
    // If the peer's FIN comes before he has acknowledged ours, the two have crossed, and closing
    // waits for that acknowledgment.
    enter(socket,
          socket.state == TcpState::finWait2 || finIsNewlyAcknowledged ? TcpState::timeWait : TcpState::closing);
    tcp_send(socket);
    return;
  }
  if (finIsNewlyAcknowledged && segment.end() == socket.acknowledgment) {
    ++socket.sequence;
    enter(socket, TcpState::finWait2);
  } else if (finIsNewlyAcknowledged && segment.sequence == socket.acknowledgment + 1) {
    // His FIN was lost, and he has gone on without it.
    transmit(socket, {.sequence = segment.acknowledgment, .flags = Segment::rst});
    return tcp_unthread(socket);
  }
  if (!segment.data.empty()) tcp_send(socket);
}

// The peer has closed, but what we had taken for sending still goes out before our FIN.
void Tcp::stepLastAck(Socket& socket, const Segment& segment) {
  // Everything including our FIN has arrived. The socket stays in the pool until its owner has
  // read what was received.
  if (!segment.has(Segment::fin) && acknowledgesControl(socket, segment) && segment.sequence == socket.acknowledgment) {
    socket.toSend.clear();
    return enter(socket, TcpState::closed);
  }
  takeWindow(socket, segment);
  const bool madeProgress = segment.has(Segment::ack) && tcp_ProcessAck(socket, segment.acknowledgment).value_or(0) > 0;
  // Renews the time limit, so that a long remainder is not cut off while the peer keeps
  // acknowledging.
  if (madeProgress) enter(socket, TcpState::lastAck);
  if (madeProgress || segment.has(Segment::fin)) tcp_send(socket);
}

void Tcp::tcp_ProcessData(Socket& socket, const Segment& segment) const {
  // Each segment makes up for one earlier ICMP error, so that only errors that outnumber the
  // traffic end the connection.
  if (socket.icmpErrors > 0) --socket.icmpErrors;
  takeWindow(socket, segment);
  // How many of the segment's bytes we have already. With acknowledgment 1000, 250 bytes from 900
  // give 100, and the last 150 are taken; a segment from 1200 gives -200 and is held. A complete
  // repeat is ignored.
  const std::int32_t known = distance(socket.acknowledgment, segment.sequence);
  if (!segment.has(Segment::syn) && !segment.data.empty()) {
    if (known < 0) holdOutOfOrder(socket, segment.sequence, segment.data);
    if (known >= 0 && known < std::ssize(segment.data)) takeInSequence(socket, segment.data.subspan(known));
  }
  // Segments keep putting off the retransmission timer, so lost data is sent again from here.
  if (known == 0 && host_.chk_timeout(socket.dataRetransmitTime)) socket.unacknowledged = 0;
}

void Tcp::tcp_cancel(const IcmpNotice& notice) {
  Socket* socket = tcp_lookup(notice.hisAddress, notice.hisPort, notice.myPort);
  if (socket == nullptr) return;
  const auto error = static_cast<SocketError>(notice.error);
  if (notice.type == IcmpType::redirect) {
    // There is no other way to the peer than the link.
    if (socket->state >= TcpState::finWait1) socket->noteError(error);
  } else if (notice.type == IcmpType::parameterProblem) {
    tcp_abort(*socket);
  } else if (notice.type != IcmpType::sourceQuench && socket->icmpErrors++ > socket->tolerance &&
             socket->tolerance < kEndlessTolerance) {
    // With a tolerance of 2 and no segments in between, the fourth error gets here, because the
    // count before it is 3. From kEndlessTolerance up, errors only slow the connection down.
    socket->noteError(error == SocketError::none ? SocketError::unreachable : error);
    tcp_abort(*socket);
  } else {
    slowDown(*socket);
  }
  if (socket->icmpCallback) socket->icmpCallback(notice.type);
}

}  // namespace tessaro::ikor::ppp

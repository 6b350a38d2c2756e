// The record of one TCP or UDP socket, and the pool of them.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tessaro/ikor/ppp/ip.h"

namespace tessaro::ikor::ppp {

/// There is no half-close, so `closeWait` is never entered; nor is `closeMsl`.
enum class TcpState {
  listen,
  synSent,
  synReceived,
  established,
  /// Closed by us, with data still to send.
  establishedClosing,
  finWait1,
  finWait2,
  closeWait,
  closing,
  lastAck,
  timeWait,
  closeMsl,
  closed,
};
std::string strstate(TcpState state);

/// Why a socket ended. From 50 on, it is 50 plus the code of an ICMP message.
enum class SocketError {
  none = 0,
  closedByUs = 1,
  closedByPeer = 2,
  udpClosed = 3,
  aborted = 4,
  inactive = 5,
  connectionTimeout = 6,
  udpIcmpError = 7,
  unreachable = 8,
  refused = 9,
  reset = 10,
  vanished = 11,
  openTimeout = 12,
  dataTimeout = 13,
  closeTimeout = 14,
  writeFailed = 15,
  ownAddress = 17,
  noProgress = 20,
};
/// No error has a text.
constexpr std::string_view tcp_errortext(SocketError /*error*/) { return {}; }

namespace SocketMode {
inline constexpr unsigned text = 1 << 0;
inline constexpr unsigned noUdpChecksum = 1 << 1;
inline constexpr unsigned noNagle = 1 << 2;
/// Holds back the next write.
inline constexpr unsigned noFlush = 1 << 14;
}  // namespace SocketMode

/// Takes incoming data in place of the receive buffer, and says how much it took.
using DataHandler = std::function<std::size_t(ByteView data)>;

struct Socket {
  static constexpr std::size_t kBufferSize = 16384;
  enum class Resend { normal, soon, retransmitting };

  /// `none` once it is no longer a socket.
  IpProtocol protocol = IpProtocol::none;
  TcpState state = TcpState::closed;
  SocketError error = SocketError::none;
  unsigned mode = 0;
  Address myAddress = 0;
  Address hisAddress = 0;
  Port myPort = 0;
  Port hisPort = 0;

  DataHandler dataHandler;
  /// Called between the rounds of a blocking operation.
  std::function<void()> yield;
  std::function<void(IcmpType)> icmpCallback;
  Deadline userTimer = 0;
  /// How many "unreachable" messages are put up with; 100 or more means any number.
  unsigned tolerance = 0;
  unsigned icmpErrors = 0;

  Bytes received;
  std::size_t receiveCapacity = kBufferSize;
  /// The one range that is kept of data beyond a gap.
  Bytes outOfOrder;
  std::uint32_t outOfOrderStart = 0;
  /// Nobody will read any more, so data is acknowledged and dropped.
  bool discardsInput = false;
  /// The next byte expected.
  std::uint32_t acknowledgment = 0;

  /// Begins at `sequence`, the first byte that the peer has not acknowledged. The first `unacknowledged` are out.
  Bytes toSend;
  std::uint32_t sequence = 0;
  std::size_t unacknowledged = 0;
  bool pushes = false;
  std::uint8_t typeOfService = 0;
  std::size_t hisWindow = 0;
  std::optional<std::size_t> hisMss;

  /// In segments.
  unsigned congestionWindow = 1;
  unsigned windowCount = 0;
  /// Scaled by 8 and by 4.
  std::int32_t smoothedRtt = 220;
  std::int32_t rttDeviation = 0;
  std::optional<Millis> rttStart;
  Millis rto = 0;
  Resend resend = Resend::normal;
  bool wasRecentlySent = false;

  Deadline retransmitTime = 0;
  Deadline dataRetransmitTime = 0;
  Deadline connectionTimer = 0;
  Deadline inactivityTimer = 0;
  Deadline dataTimer = 0;

  /// The first reason stays.
  void noteError(SocketError reason) { error = error == SocketError::none ? reason : error; }
  std::size_t receiveSpace() const { return receiveCapacity - std::min(receiveCapacity, received.size()); }
  Bytes takeReceived(std::size_t limit);
  bool owesFin() const {
    return state == TcpState::finWait1 || state == TcpState::closing || state == TcpState::lastAck;
  }
  bool owesSyn() const { return state == TcpState::synSent || state == TcpState::synReceived; }
  /// Whether something awaits the peer's acknowledgment.
  bool isUnhappy() const { return !toSend.empty() || owesSyn() || owesFin(); }
};

/// The record and its two ends, for a log.
std::string strctx(const Socket& socket);

class SocketPool {
 public:
  /// A record that is neither open nor held, or null. Its finder holds it until `release`.
  Socket* sock_find_free();
  void release(const Socket& socket) { std::erase(held_, &socket); }

  /// Clears the record and puts it at the head of the open sockets.
  void open(Socket& socket, IpProtocol protocol, Port localPort);
  void remove(const Socket& socket) { std::erase(open_, &socket); }
  bool isOpen(const Socket& socket) const;
  /// Newest first. A copy, so that sockets may end while it is walked.
  std::vector<Socket*> openSockets(IpProtocol protocol) const;

  /// 0 asks for the lowest free port from 1025, and 0xFFFF for the lowest from 513. Any other is taken as it is.
  Port findfreeport(Port port) const;

 private:
  std::array<Socket, 64> records_;
  std::vector<Socket*> open_;
  std::vector<const Socket*> held_;
};

}  // namespace tessaro::ikor::ppp

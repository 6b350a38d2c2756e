/*
 * Moves datagrams between the sockets of a shared pool and the IP layer. Outgoing data gets an
 * eight-byte header and a checksum in udp_write and goes to ip_. An incoming packet is checked in
 * receive, matched to a socket by find, and its data goes to the socket's handler or, without one,
 * waits in the socket for udp_read. ICMP notices use the same lookup in udp_cancel, which can end
 * in udp_close.
 */
#include "tessaro/ikor/ppp/udp.h"

#include <algorithm>

namespace tessaro::ikor::ppp {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kChecksumOffset = 6;

}  // namespace

void Udp::udp_open(Socket& socket, Port localPort, Address peer, Port peerPort, DataHandler handler) {
  pool_.open(socket, IpProtocol::udp, localPort);
  socket.myAddress = addresses_.my_ip_addr;
  socket.hisAddress = peer;
  socket.hisPort = peerPort;
  socket.dataHandler = std::move(handler);
}

void Udp::udp_close(Socket& socket) {
  socket.noteError(SocketError::udpClosed);
  socket.protocol = IpProtocol::none;
  pool_.remove(socket);
  pool_.release(socket);
}

std::size_t Udp::udp_write(const Socket& socket, ByteView data) {
  // Data beyond one datagram is dropped, not split, so the caller must send the rest itself,
  // starting at the returned count.
  data = data.first(std::min(data.size(), ip_.mtu() - kIpHeaderSize - kHeaderSize));
  const IpHeader header{IpProtocol::udp, socket.myAddress, socket.hisAddress};
  ByteWriter writer;
  // The length field includes the header, so 5 bytes of data give 13. The checksum field stays
  // zero while the sum is taken.
  writer.u16be(socket.myPort).u16be(socket.hisPort).bigEndian(kHeaderSize + data.size(), 2).u16be(0);
  Bytes datagram = writer.bytes(data).take();
  if ((socket.mode & SocketMode::noUdpChecksum) == 0) {
    // A checksum of zero would mean "none", so it is sent as its other form, all ones.
    const std::uint16_t sum = header.sumWith(datagram);
    storeChecksum(datagram, kChecksumOffset, sum == kSoundSum ? 0 : sum);
  }
  ip_.send(header, datagram);
  return data.size();
}

void Udp::receive(const IpPacket& packet) {
  const bool isBroadcast = addresses_.is_ip_brdcast(packet.destination);
  const bool isForUs = isBroadcast || addresses_.my_ip_addr == 0 || addresses_.isOurs(packet.destination);
  // The size check guarantees a value for each of the four header reads below, which are
  // dereferenced untested.
  if (!isForUs || packet.payload.size() < kHeaderSize) return;

  ByteReader reader(packet.payload);
  const Port hisPort = *reader.u16be();
  const Port myPort = *reader.u16be();
  // Cuts the payload to the length field, so that trailing bytes count neither in the checksum nor
  // as data.
  const auto datagram = slice(packet.payload, 0, *reader.u16be());
  if (!datagram || datagram->size() < kHeaderSize) return;
  if (*reader.u16be() != 0 && packet.sumWith(*datagram) != kSoundSum) return;

  Socket* socket = find(myPort, packet.source, hisPort);
  if (socket == nullptr) return;
  if (socket->hisAddress == 0) {
    socket->hisAddress = packet.source;
    socket->hisPort = hisPort;
    // A broadcast address cannot serve as the source of replies, so the address set by udp_open
    // stays.
    if (!isBroadcast) socket->myAddress = packet.destination;
  }
  const ByteView data = datagram->subspan(kHeaderSize);
  if (socket->dataHandler) {
    socket->dataHandler(data);
  } else {
    socket->received = toBytes(data.first(std::min(data.size(), socket->receiveCapacity)));
  }
}

void Udp::udp_cancel(const IcmpNotice& notice) {
  Socket* socket = find(notice.myPort, notice.hisAddress, notice.hisPort);
  // Without a single peer to blame, the notice goes to all UDP sockets with a callback, and none
  // is closed.
  if (socket == nullptr || socket->hisAddress == kEveryAddress) {
    for (const Socket* other : pool_.openSockets(IpProtocol::udp)) {
      if (other->icmpCallback) other->icmpCallback(notice.type);
    }
    return;
  }
  socket->noteError(static_cast<SocketError>(notice.error));
  if (socket->icmpCallback) socket->icmpCallback(notice.type);
  if (notice.type == IcmpType::redirect) return;
  socket->noteError(SocketError::udpIcmpError);
  socket->received.clear();
  udp_close(*socket);
}

Socket* Udp::find(Port myPort, Address hisAddress, Port hisPort) const {
  Socket* open = nullptr;
  for (Socket* socket : pool_.openSockets(IpProtocol::udp)) {
    if (socket->myPort != myPort) continue;
    if (socket->hisAddress == hisAddress && socket->hisPort == hisPort) return socket;
    // Only remembered, because an exact match later in the list must still win.
    if (open == nullptr && (socket->hisAddress == 0 || socket->hisAddress == kEveryAddress)) open = socket;
  }
  return open;
}

}  // namespace tessaro::ikor::ppp

/*
 * Keeps a fixed array of socket records and hands out pointers into it, together with the text
 * forms used in logs. A record is free when it is in neither the held list nor the open list.
 * Finding one puts it in the first, opening puts it in the second, and each is left by its own
 * call.
 */
#include "tessaro/ikor/ppp/socket.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaro::ikor::ppp {

std::string strstate(TcpState state) {
  constexpr std::array<std::string_view, 13> kNames{
      "LISTEN",     "SYN-SENT", "SYN-RECEIVED", "ESTABLISHED", "ESTABLISHED-CLOSING", "FIN-WAIT-1", "FIN-WAIT-2",
      "CLOSE-WAIT", "CLOSING",  "LAST-ACK",     "TIME-WAIT",   "CLOSE-MSL",           "CLOSED"};
  const auto index = static_cast<std::size_t>(state);
  return index < kNames.size() ? std::string(kNames[index]) : fmt::format("UNKNOWN ({})", static_cast<int>(state));
}

std::string strctx(const Socket& socket) {
  return fmt::format("socket={} L<{}:{}>,R<{}:{}>", fmt::ptr(&socket), ppp_inet_ntoa(socket.myAddress), socket.myPort,
                     ppp_inet_ntoa(socket.hisAddress), socket.hisPort);
}

Bytes Socket::takeReceived(std::size_t limit) {
  // The limit is cut to what is there, so asking for 100 of 40 bytes takes 40.
  const auto end = received.begin() + static_cast<std::ptrdiff_t>(std::min(limit, received.size()));
  Bytes taken(received.begin(), end);
  received.erase(received.begin(), end);
  return taken;
}

Socket* SocketPool::sock_find_free() {
  for (Socket& record : records_) {
    if (isOpen(record) || std::count(held_.begin(), held_.end(), &record) != 0) continue;
    // Held before it is opened, so that a second search in the meantime cannot return the same
    // record.
    held_.push_back(&record);
    return &(record = {});
  }
  return nullptr;
}

void SocketPool::open(Socket& socket, IpProtocol protocol, Port localPort) {
  // Leaving the list first avoids a double entry, and keeps the socket's own old port from
  // counting as used when the new one is sought.
  remove(socket);
  socket = {.protocol = protocol, .myPort = findfreeport(localPort)};
  open_.insert(open_.begin(), &socket);
}

bool SocketPool::isOpen(const Socket& socket) const { return std::count(open_.begin(), open_.end(), &socket) != 0; }

std::vector<Socket*> SocketPool::openSockets(IpProtocol protocol) const {
  std::vector<Socket*> sockets = open_;
  std::erase_if(sockets, [protocol](const Socket* socket) { return socket->protocol != protocol; });
  return sockets;
}

Port SocketPool::findfreeport(Port port) const {
  constexpr Port kPortsSearched = 510;
  if (port != 0 && port != 0xFFFF) return port;
  const Port first = port == 0 ? 1025 : 513;
  // Captures the port by reference, so it sees each increment. With 1025 and 1026 in use, 0 gives
  // 1027; TCP and UDP sockets count alike.
  const auto usesIt = [&port](const Socket* socket) { return socket->myPort == port; };
  port = first;
  while (port < first + kPortsSearched && std::any_of(open_.begin(), open_.end(), usesIt)) ++port;
  return port;
}

}  // namespace tessaro::ikor::ppp

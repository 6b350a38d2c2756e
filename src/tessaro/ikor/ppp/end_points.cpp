/*
 * Carries bytes between an ordinary socket and one terminal connection, on a single thread that
 * serves both directions in turn. Each round waits briefly for socket input, passes it to the
 * terminal, and then sends on what the terminal has written. Either direction returns false when
 * its side is over, which ends the relay. The caller then uses closeSockets to finish both sides.
 */
#include "tessaro/ikor/ppp/end_points.h"

#include <fmt/format.h>

namespace tessaro::ikor::ppp {

using platform::TcpSocket;

// The context is a copy, so its port and address can be read without going through shared. Its
// state and socket are those of this moment and soon out of date.
EndPoint::EndPoint(SharedStack& shared, std::size_t slot, std::string_view name)
    : shared(shared),
      slot(slot),
      name(name),
      context(shared.with([slot](SharedStack::Parts& parts) { return parts.contexts.SrvCtx[slot]; })),
      isStopping([&shared] { return shared.GlobalExit.load(); }) {}

// For slot 6 of a bridge named B, the line starts "B [6]" or just "[6]".
void EndPoint::logLine(bool isNamed, std::string_view text) const {
  shared.log("{}{}[{}] {}", isNamed ? name : "", isNamed ? " " : "", slot, text);
}

void EndPoint::relay(TcpSocket& socket, const Connection& connection, const Relay& how) const {
  while (!isStopping()) {
    // The wait also paces the loop, since reading from the terminal does not block.
    if (socket.waitForInput(kPollInterval) && !relayToTerminal(socket, connection, how)) return;
    if (!relayFromTerminal(socket, connection, how)) return;
  }
}

bool EndPoint::relayToTerminal(TcpSocket& socket, const Connection& connection, const Relay& how) const {
  log("select occurred");
  const auto received = socket.receive(how.bufferSize, isStopping);
  // An empty result means that the peer has closed its side.
  if (!received || received->empty()) {
    logLine(how.namesSocketLines, received ? "recv: closed" : "recv: error");
    return false;
  }
  logLine(how.namesSocketLines, fmt::format("read {}", received->size()));

  // The terminal may take less than is offered: if 3000 of 8192 bytes go, 5192 are offered again.
  // Until the rest is gone, nothing is read from the terminal.
  for (ByteView rest = *received; !isStopping();) {
    const auto taken = shared.NetWriteIp(connection, rest);
    if (!taken) {
      logLine(how.namesWriteLines, "NetWriteIp error");
      return false;
    }
    if (*taken > 0) logLine(how.namesWriteLines, fmt::format("NetWriteIp {}", *taken));
    rest = rest.subspan(*taken);
    if (rest.empty()) return true;
    platform::sleepFor(*taken == 0 ? how.pauseWhenNothingIsTaken : how.pauseWhenPartIsTaken);
  }
  return false;
}

bool EndPoint::relayFromTerminal(TcpSocket& socket, const Connection& connection, const Relay& how) const {
  const auto data = shared.NetReadIp(connection, how.bufferSize);
  // No value means that the connection is over, while empty data means that there is nothing to
  // send yet.
  if (!data) {
    logLine(how.namesReadLines, "NetReadIp error");
    return false;
  }
  if (!data->empty()) logLine(how.namesReadLines, fmt::format("NetReadIp {}", data->size()));

  for (ByteView rest = *data; !rest.empty();) {
    const auto sent = socket.send(rest, isStopping);
    if (!sent) {
      logLine(how.namesSocketLines, fmt::format("send: error {}", sent.error().code));
      return false;
    }
    logLine(how.namesSocketLines, fmt::format("send {}", *sent));
    rest = rest.subspan(*sent);
  }
  return true;
}

void EndPoint::closeSockets(std::optional<TcpSocket>& socket, const std::optional<Connection>& connection) const {
  log("Close sockets");
  if (socket) shared.log("Shutdown SOCK");
  // This leaves the optional empty, so a second call has no socket to shut down.
  socket.reset();
  if (connection) shared.with([&](SharedStack::Parts& parts) { parts.contexts.end(*connection); });
}

}  // namespace tessaro::ikor::ppp

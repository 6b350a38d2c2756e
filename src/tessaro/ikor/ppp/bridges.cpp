// The two directions of a bridge.
#include <fmt/format.h>

#include "tessaro/ikor/ppp/end_points.h"

namespace tessaro::ikor::ppp {
namespace {

using platform::IpAddress;
using platform::TcpListener;
using platform::TcpSocket;

constexpr auto kConnectRetryPause = 1s;
constexpr auto kAcceptWait = 1s;

/// False if no socket can be had, which ends the bridge.
bool serveTerminal(const EndPoint& bridge) {
  // The socket is had before the terminal's connection is awaited, so that its lack ends the
  // bridge with no connection taken up.
  auto opened = TcpSocket::open();
  if (!opened) {
    bridge.log("Socket error {}", opened.error().code);
    return false;
  }
  bridge.log("Socket opened");
  std::optional<TcpSocket> socket = std::move(*opened);

  // Nothing here still means true: the caller's loop looks at isStopping itself and decides
  // whether to come back.
  const auto connection = bridge.shared.waitForConnection(bridge.slot);
  if (!connection) return true;
  bridge.log("{} TCP CONNECTED", bridge.name);
  if (const auto connected = socket->connect(IpAddress::loopback(), bridge.context.port, bridge.isStopping);
      !connected) {
    // The terminal's connection stays, in the hope that the service will come.
    bridge.log("connect error {}", connected.error().code);
    // As the connection was not ended, the next pass can find it at once; without this pause a
    // refused connect would become a busy loop.
    platform::sleepFor(kConnectRetryPause);
    return true;
  }
  bridge.log("bridge connected");
  bridge.relay(*socket, *connection, {});
  bridge.closeSockets(socket, connection);
  return true;
}

// Asks for a connection by setting the state to open, then waits while the pump passes through
// open and waitCnx. If the opening fails, the state goes from open straight to close, and the
// second wait has nothing left to wait for. The result is empty unless the state is connected at
// the end.
std::optional<Connection> connectToTerminal(const EndPoint& bridge) {
  bridge.shared.with([&](SharedStack::Parts& parts) { parts.contexts.SrvCtx[bridge.slot].state = ContextState::open; });
  for (const ContextState passing : {ContextState::open, ContextState::waitCnx}) {
    const auto next =
        bridge.shared.waitForState(bridge.slot, [passing](ContextState state) { return state != passing; });
    if (next) bridge.log("{} state={}", bridge.name, static_cast<int>(*next));
  }
  return bridge.shared.with([&](SharedStack::Parts& parts) { return parts.contexts.connection(bridge.slot); });
}

/// For as long as the context is idle whenever the next client is due.
void serveClients(const EndPoint& bridge, TcpListener& listener) {
  // Declared outside the loop so that the last closeSockets also closes a client whose connection
  // to the terminal failed.
  std::optional<TcpSocket> client;
  while (!bridge.isStopping()) {
    // After a client has been served, the context is not idle until the pump has closed it. The
    // loop then ends, and the caller waits for idle before it listens again.
    if (const ContextState state = bridge.shared.state(bridge.slot); state != ContextState::idle) {
      bridge.log("{} state={}", bridge.name, static_cast<int>(state));
      break;
    }
    auto accepted = listener.accept(kAcceptWait);
    if (!accepted) break;
    // No client within the wait is no error; another round looks at the stop flag and the state
    // again.
    if (!*accepted) continue;
    client = std::move(**accepted);
    bridge.log("accepted");

    const auto connection = connectToTerminal(bridge);
    if (!connection) break;
    bridge.relay(*client, *connection, {.namesWriteLines = true, .namesReadLines = true});
    bridge.closeSockets(client, connection);
  }
  bridge.closeSockets(client, std::nullopt);
}

}  // namespace

void TavrixToiOSBridge(SharedStack& shared, std::size_t slot) {
  const EndPoint bridge(shared, slot, "TavrixToiOSBridge");
  bridge.log("Start {} thread", bridge.name);
  bridge.log("port={}", bridge.context.port);
  while (!bridge.isStopping()) {
    if (!serveTerminal(bridge)) return;
  }
  bridge.log("Stop {} thread", bridge.name);
}

void iOSToTavrixBridge(SharedStack& shared, std::size_t slot) {
  const EndPoint bridge(shared, slot, "iOSToTavrixBridge");
  bridge.log("Start {} thread", bridge.name);
  const IpAddress address = bridge.context.listensOnAnyInterface ? IpAddress{} : IpAddress::loopback();
  // The wait for idle comes before listening, so no client is accepted while the context is still
  // busy with an earlier connection.
  while (shared.waitForState(slot, [](ContextState state) { return state == ContextState::idle; })) {
    bridge.log("{} TCP IDLE", bridge.name);
    auto listener = TcpListener::listen({.address = address, .port = bridge.context.port, .backlog = 1});
    // Without a listener the thread ends here and does not try again.
    if (!listener) return bridge.log("bind error {}", listener.error().code);
    bridge.log("Socket opened");
    serveClients(bridge, *listener);
  }
  bridge.log("Stop {} thread", bridge.name);
}

}  // namespace tessaro::ikor::ppp

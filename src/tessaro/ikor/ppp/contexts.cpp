/*
 * Runs a small state machine for each TCP context, one step per pump. A context takes a socket
 * from the pool in listen or open, waits in waitCnx, carries data in connected, and gives the
 * socket back in close, which leads to listen again. Other threads hold a Connection, a slot with
 * a number, and reading, writing and ending do nothing once that number is out of date.
 * NET_CloseAll sets a flag that steers the steps towards close and keeps listen from taking a new
 * socket.
 */
#include "tessaro/ikor/ppp/contexts.h"

#include <utility>

namespace tessaro::ikor::ppp {

// Socket pointers left from before are forgotten, not released, and their contexts start over at
// listen. A context without a socket keeps its state.
void Contexts::NET_Initialize() {
  stack_.sock_init();
  closesEverything_ = false;
  for (Context& context : SrvCtx) {
    if (std::exchange(context.socket, nullptr) != nullptr) context.state = ContextState::listen;
  }
}

void Contexts::NET_ExecPump() {
  // With two dynamic bridges, slots 0 to 6 are stepped. nbDynamicCtx must not exceed
  // kMostDynamicBridges, or the span would run past the array.
  for (Context& context : std::span(SrvCtx).first(kSocksServers + nbDynamicCtx)) {
    stack_.tcp_tick();
    context.state = fnFSM_Tcpip(context);
  }
}

std::optional<Connection> Contexts::connection(std::size_t slot) const {
  if (SrvCtx[slot].state != ContextState::connected) return std::nullopt;
  return Connection{slot, SrvCtx[slot].connectionNumber};
}

// The state alone is not enough: a thread that still holds number 3 must be refused when the slot
// is connected again as number 4.
bool Contexts::isCurrent(const Connection& connection) const {
  const Context& context = SrvCtx[connection.slot];
  return context.state == ContextState::connected && context.connectionNumber == connection.number;
}

std::optional<Bytes> Contexts::NetReadIp(const Connection& connection, std::size_t limit) {
  if (!isCurrent(connection)) return std::nullopt;
  return stack_.sock_fastread(*SrvCtx[connection.slot].socket, limit);
}

std::optional<std::size_t> Contexts::NetWriteIp(const Connection& connection, ByteView data) {
  if (!isCurrent(connection)) return std::nullopt;
  return stack_.sock_fastwrite(*SrvCtx[connection.slot].socket, data);
}

// Just marks the context; the socket is closed and released by the pump's next step.
void Contexts::end(const Connection& connection) {
  if (isCurrent(connection)) SrvCtx[connection.slot].state = ContextState::close;
}

ContextState Contexts::fnFSM_Tcpip(Context& context) {
  switch (context.state) {
    case ContextState::idle:
      // An idle context has no socket to close, so it moves to listen, where the flag holds it.
      return closesEverything_ ? ContextState::listen : ContextState::idle;
    case ContextState::listen:
      return TCP_Listen(context);
    case ContextState::open:
      return TCP_Open(context);
    case ContextState::waitCnx:
      return TCP_WaitCnx(context);
    case ContextState::connected:
      return TCP_Connected(context);
    case ContextState::close:
      break;
  }
  return TCP_Close(context);
}

ContextState Contexts::TCP_Listen(Context& context) {
  if (closesEverything_) return context.state;
  // Other kinds rest in idle until a thread sets them to open.
  if (context.kind != Context::Kind::terminalConnects) return ContextState::idle;
  context.socket = stack_.pool.sock_find_free();
  // With the pool empty the state stays as it is, and the next pump tries again.
  if (context.socket == nullptr) return context.state;
  stack_.tcp.tcp_listen(*context.socket, context.port);
  return ContextState::waitCnx;
}

ContextState Contexts::TCP_Open(Context& context) {
  if (closesEverything_) return context.state;
  context.socket = stack_.pool.sock_find_free();
  if (context.socket == nullptr) return context.state;
  // Without an address the socket stays unopened, and the wait for it fails.
  if (context.terminalAddress == 0) return ContextState::waitCnx;
  // A failed opening goes through close, which returns the socket taken above to the pool.
  const bool isOpening = stack_.tcp.tcp_open(*context.socket, 0, context.terminalAddress, context.port);
  return isOpening ? ContextState::waitCnx : ContextState::close;
}

ContextState Contexts::TCP_WaitCnx(Context& context) {
  const int result = stack_._ip_delay0(*context.socket, Stack::kLookOnce);
  // The closing flag is looked at before the result, so a connection made just now is closed too.
  if (closesEverything_ || result == Stack::kGone) return ContextState::close;
  if (result == Stack::kNotYet) return context.state;
  Stack::sock_mode(*context.socket, SocketMode::noNagle);
  ++context.connectionNumber;
  return ContextState::connected;
}

ContextState Contexts::TCP_Connected(Context& context) {
  const bool isGone = stack_._ip_delay1(*context.socket, Stack::kLookOnce) == Stack::kGone;
  return closesEverything_ || isGone ? ContextState::close : context.state;
}

// Needs a socket, which it dereferences unchecked; the steps that lead here have taken one and not
// yet given it back.
ContextState Contexts::TCP_Close(Context& context) {
  Socket& socket = *std::exchange(context.socket, nullptr);
  // Data that nobody reads would keep the record out of the pool for ever.
  socket.discardsInput = true;
  socket.received.clear();
  socket.outOfOrder.clear();
  stack_.sock_close(socket);
  stack_.pool.release(socket);
  return ContextState::listen;
}

}  // namespace tessaro::ikor::ppp

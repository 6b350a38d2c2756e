// The TCP end points that the SOCKS servers and bridges use, and the pump that takes each from one connection to the
// next.
#pragma once

#include <array>

#include "tessaro/ikor/ppp/stack.h"

namespace tessaro::ikor::ppp {

inline constexpr std::size_t kSocksServers = 5;
inline constexpr std::size_t kMostDynamicBridges = 12;

enum class ContextState { idle = 0, listen = 1, open = 2, waitCnx = 3, connected = 4, close = 5 };

struct Context {
  enum class Kind : char { unused = 0, terminalConnects = 'e', phoneConnects = 'U' };

  Kind kind = Kind::unused;
  Port port = 0;
  Address terminalAddress = 0;
  bool listensOnAnyInterface = false;

  ContextState state = ContextState::idle;
  /// Held from the pool until the context has closed it.
  Socket* socket = nullptr;
  /// Counts the connections, so that a thread which is late cannot touch the next one.
  std::uint64_t connectionNumber = 0;
};

/// One connection of one context.
struct Connection {
  std::size_t slot = 0;
  std::uint64_t number = 0;
};

/// Belongs to whichever thread is using the stack.
class Contexts {
 public:
  explicit Contexts(Stack& stack) : stack_(stack) {}

  void NET_Initialize();
  void NET_Deinitialize() { stack_.sock_exit(); }
  /// Every context closes at the next pump, and none listens again.
  void NET_CloseAll() { closesEverything_ = true; }
  /// One step of each SOCKS server's and each dynamic bridge's context.
  void NET_ExecPump();

  /// The connection that the context has at the moment, if any.
  std::optional<Connection> connection(std::size_t slot) const;
  /// Neither waits. Both give nothing once the connection is over.
  std::optional<Bytes> NetReadIp(const Connection& connection, std::size_t limit);
  std::optional<std::size_t> NetWriteIp(const Connection& connection, ByteView data);
  /// What has been written still reaches the terminal.
  void end(const Connection& connection);

  std::array<Context, kSocksServers + kMostDynamicBridges> SrvCtx;
  std::size_t nbDynamicCtx = 0;

 private:
  bool isCurrent(const Connection& connection) const;
  ContextState fnFSM_Tcpip(Context& context);
  ContextState TCP_Listen(Context& context);
  ContextState TCP_Open(Context& context);
  ContextState TCP_WaitCnx(Context& context);
  ContextState TCP_Connected(Context& context);
  ContextState TCP_Close(Context& context);

  Stack& stack_;
  bool closesEverything_ = false;
};

}  // namespace tessaro::ikor::ppp

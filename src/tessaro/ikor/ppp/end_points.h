// The threads that join the terminal's TCP connections to ordinary sockets. Each runs until the link is stopped.
#pragma once

#include "tessaro/ikor/ppp/shared_stack.h"
#include "tessaro/platform/io/socket.h"

namespace tessaro::ikor::ppp {

/// Lets the terminal connect to any host.
void SocksServer(SharedStack& shared, std::size_t slot);
/// Joins a port of the link to the same port of this machine.
void TavrixToiOSBridge(SharedStack& shared, std::size_t slot);
/// Joins a port of this machine to the same port of the terminal.
void iOSToTavrixBridge(SharedStack& shared, std::size_t slot);

/// What the three have in common.
class EndPoint {
 public:
  /// How one of them relays. A flag says which of its log lines begin with its name.
  struct Relay {
    std::size_t bufferSize = 8192;
    platform::Duration pauseWhenNothingIsTaken = kPollInterval;
    platform::Duration pauseWhenPartIsTaken{};
    bool namesSocketLines = false;
    bool namesWriteLines = false;
    bool namesReadLines = false;
  };

  EndPoint(SharedStack& shared, std::size_t slot, std::string_view name);

  /// A line that begins "[slot]", and one that begins "name [slot]".
  template <typename... Values>
  void log(fmt::format_string<Values...> format, Values&&... values) const {
    logLine(false, fmt::format(format, std::forward<Values>(values)...));
  }
  template <typename... Values>
  void logNamed(fmt::format_string<Values...> format, Values&&... values) const {
    logLine(true, fmt::format(format, std::forward<Values>(values)...));
  }

  /// Moves bytes both ways until either side ends or the link is stopped.
  void relay(platform::TcpSocket& socket, const Connection& connection, const Relay& how) const;
  void closeSockets(std::optional<platform::TcpSocket>& socket, const std::optional<Connection>& connection) const;

  SharedStack& shared;
  const std::size_t slot;
  const std::string_view name;
  /// As the context was set up.
  const Context context;
  /// Ends a wait on a socket when the link is stopped.
  const platform::Cancelled isStopping;

 private:
  void logLine(bool isNamed, std::string_view text) const;
  bool relayToTerminal(platform::TcpSocket& socket, const Connection& connection, const Relay& how) const;
  bool relayFromTerminal(platform::TcpSocket& socket, const Connection& connection, const Relay& how) const;
};

}  // namespace tessaro::ikor::ppp

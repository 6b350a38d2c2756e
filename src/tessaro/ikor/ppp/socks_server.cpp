// A SOCKS5 server on the link: CONNECT only, no login, one connection at a time.
#include <fmt/format.h>

#include <cerrno>

#include "tessaro/ikor/ppp/end_points.h"
#include "tessaro/ikor/ppp/socks_messages.h"

namespace tessaro::ikor::ppp {
namespace {

using platform::IpAddress;
using platform::TcpSocket;

constexpr std::size_t kBufferSize = 512;
// Version, method count and one method.
constexpr std::size_t kShortestGreeting = 3;
// An IPv4 request: three bytes of head, one of type, four of address and two of port.
constexpr std::size_t kShortestRequest = 10;
// At 10 ms a poll, about ten seconds of waiting for a message, and about one second for a reply to
// be taken.
constexpr int kReadPolls = 1000;
constexpr int kWritePolls = 100;
constexpr int kReceiveBufferSize = 32768;
constexpr std::uint8_t kNoAcceptableMethod = 0xFF;

constexpr EndPoint::Relay kRelay{.bufferSize = kBufferSize,
                                 .pauseWhenNothingIsTaken = 150ms,
                                 .pauseWhenPartIsTaken = 500ms,
                                 .namesSocketLines = true,
                                 .namesReadLines = true};

SocksReply replyFor(int errorNumber) {
  switch (errorNumber) {
    case ENETUNREACH:
      return SocksReply::networkUnreachable;
    case ETIMEDOUT:
      return SocksReply::timedOut;
    case ECONNREFUSED:
      return SocksReply::connectionRefused;
    case EHOSTUNREACH:
      return SocksReply::hostUnreachable;
    default:
      return SocksReply::failure;
  }
}

// Serves one client from greeting to close. It refers to the server without owning it, so the
// server must outlive it.
class Session {
 public:
  Session(const EndPoint& server, const Connection& connection) : server_(server), connection_(connection) {}

  void run() {
    // The socket is set by a successful connect, and answerRequest is true only after one, so it
    // can be dereferenced here. The closing below runs however far the session got, with or
    // without a socket.
    if (greet() && answerRequest()) server_.relay(*socket_, connection_, kRelay);
    server_.closeSockets(socket_, connection_);
  }

 private:
  Bytes read(std::size_t minimum) {
    auto message = server_.shared.NetReadIpBlock(connection_, kBufferSize, minimum, kReadPolls);
    // A connection that is over is logged as -1 and a wait in vain as 0. Both then become an empty
    // message, which the parsers refuse.
    server_.logNamed("NetReadIp {}", message ? std::ssize(*message) : -1);
    return std::move(message).value_or(Bytes{});
  }

  bool write(const Bytes& reply) {
    // Nothing and 0 both differ from the size of a reply, so either counts as failure.
    return server_.shared.NetWriteIpBlock(connection_, reply, kWritePolls) == reply.size();
  }

  bool greet() {
    const auto needsNoLogin = parseSocksGreeting(read(kShortestGreeting));
    // A client that offers only methods with a login is still told so with 0xFF before the session
    // ends. A malformed greeting gets no reply.
    return needsNoLogin && write({kSocksVersion, *needsNoLogin ? std::uint8_t{0} : kNoAcceptableMethod}) &&
           *needsNoLogin;
  }

  bool answerRequest() {
    // The received bytes are kept because the reply is built in them. Changing the second one is
    // within bounds, as a request that parses has at least its head.
    Bytes message = read(kShortestRequest);
    const auto request = SocksRequest::parse(message);
    if (!request) return false;
    const SocksReply reply = carryOut(*request);
    // Terminals expect their own request back, with the outcome in place of the command.
    message[1] = static_cast<std::uint8_t>(reply);
    // The reply goes out for failures too; only success leads on to the relay.
    return write(message) && reply == SocksReply::succeeded;
  }

  SocksReply carryOut(const SocksRequest& request) {
    // The command is judged before the address, so a request that is wrong in both gets the reply
    // about the command.
    if (!request.isConnect) {
      server_.log("Command not supported");
      return SocksReply::commandNotSupported;
    }
    if (request.ipv4) return connectToAddress({*request.ipv4}, request.port);
    if (request.name) return connectToName(*request.name, request.port);
    server_.log("Address type not supported");
    return SocksReply::addressTypeNotSupported;
  }

  SocksReply connectToAddress(const IpAddress& address, Port port) {
    auto socket = TcpSocket::open(address);
    if (!socket) {
      server_.logNamed("Socket error {}", socket.error().code);
      return SocksReply::failure;
    }
    server_.logNamed("Socket opened");
    server_.logNamed("Trying to connect to {}:{}", address.text(), port);
    logReceiveBuffer(*socket);
    // Set before connecting, because TCP settles its window scale in the handshake. A failure is
    // logged and the connection is tried with the size it has.
    if (const auto set = socket->setReceiveBufferSize(kReceiveBufferSize); !set) {
      server_.log("setsockopt error {}", set.error().code);
    }
    logReceiveBuffer(*socket);
    return connect(std::move(*socket), address, port);
  }

  SocksReply connectToName(const std::string& name, Port port) {
    const auto addresses = platform::resolveHost(name, server_.isStopping);
    if (!addresses) {
      server_.shared.log("getaddrinfo: {}\n", addresses.error().description);
      return SocksReply::hostUnreachable;
    }
    // The addresses are tried in the order given until one connects. The single errors are logged
    // but not passed on: if all refuse, the client hears hostUnreachable, whereas a request by
    // address would give connectionRefused.
    for (const IpAddress& address : *addresses) {
      auto socket = TcpSocket::open(address);
      if (!socket) continue;
      server_.logNamed("Trying to connect to {}:{}", address.text(), port);
      if (connect(std::move(*socket), address, port) == SocksReply::succeeded) return SocksReply::succeeded;
    }
    server_.shared.log("{} Could not connect\n", server_.name);
    return SocksReply::hostUnreachable;
  }

  // Owns the socket it is given, so one that fails to connect ends with this call and the member
  // stays empty.
  SocksReply connect(TcpSocket socket, const IpAddress& address, Port port) {
    if (const auto connected = socket.connect(address, port, server_.isStopping); !connected) {
      server_.logNamed("connect error {}", connected.error().code);
      return replyFor(connected.error().code);
    }
    server_.logNamed("bridge connected");
    socket_ = std::move(socket);
    return SocksReply::succeeded;
  }

  void logReceiveBuffer(const TcpSocket& socket) const {
    const auto size = socket.receiveBufferSize();
    if (!size) return server_.log("getsockopt error {}", size.error().code);
    server_.log("SO_RCVBUF={}(len={})", *size, sizeof(int));
  }

  const EndPoint& server_;
  const Connection connection_;
  std::optional<TcpSocket> socket_;
};

}  // namespace

void SocksServer(SharedStack& shared, std::size_t slot) {
  const EndPoint server(shared, slot, "SocksServer");
  server.log("Start {} thread", server.name);
  server.log("port={}", server.context.port);
  // The next client is looked for only when the session before it has returned. The loop ends when
  // the link is stopped, since waitForConnection then gives nothing.
  while (const auto connection = shared.waitForConnection(slot)) {
    server.log("{} TCP CONNECTED", server.name);
    Session(server, *connection).run();
  }
  server.log("Stop {} thread", server.name);
}

}  // namespace tessaro::ikor::ppp

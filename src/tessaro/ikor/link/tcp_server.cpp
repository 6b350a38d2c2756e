/*
 * Listens on a TCP port and serves one client at a time, passing the events of its streams to a
 * delegate. Starting and stopping run on the communication thread, where connections are also
 * accepted, and the caller waits until they are done. The listener and the client's streams are
 * kept in guarded members.
 */
#include "tessaro/ikor/link/tcp_server.h"

#include "tessaro/core/weak_callback.h"
#include "tessaro/ikor/link/threads.h"

namespace tessaro::ikor {
namespace {

Log enter(std::string_view operation) { return Log::enter(consoleSink(), "ICTcpServer", operation); }

}  // namespace

std::shared_ptr<ICTcpServer> ICTcpServer::init() { return std::shared_ptr<ICTcpServer>(new ICTcpServer); }

ICTcpServer::~ICTcpServer() { closeSockets(); }

bool ICTcpServer::startServer() {
  enter("startServer");
  communicationRunLoop().postAndWait([this] { startServerOnComThread(); });
  // The outcome is read from the listener itself, so starting a server that already runs also
  // gives true.
  return listeningPort().has_value();
}

void ICTcpServer::stopServer() {
  enter("stopServer");
  communicationRunLoop().postAndWait([this] { closeSockets(); });
}

std::optional<std::uint16_t> ICTcpServer::listeningPort() const {
  const auto listener = listener_.get();
  if (!listener) return std::nullopt;
  return listener->port();
}

void ICTcpServer::startServerOnComThread() {
  const Log log = enter("_startServerOnComThread");
  if (listener_.get()) return log.debug("%s Server Socket Already Initialized");
  auto listener = platform::TcpListener::listen({.port = static_cast<std::uint16_t>(port_), .noDelay = true});
  if (!listener) return;
  listener->schedule(communicationRunLoop(), weakCallback(weak_from_this(), &ICTcpServer::accept));
  listener_.set(std::make_shared<platform::TcpListener>(std::move(*listener)));
}

void ICTcpServer::accept(platform::TcpSocket socket) {
  const Log log = enter("ServerAcceptCallBack");
  if (inputStream()) return log.debug("%s A client is already connected - The connection is refused");

  enter("_handleConnection:inputStream:outputStream:");
  // The address must be read before the socket is given up to the streams.
  const auto address = socket.peerAddress();
  const platform::StreamPair streams = std::move(socket).intoStreams();
  streams.schedule(communicationRunLoop(), weakCallback(weak_from_this(), &ICTcpServer::stream));
  streams.open();
  client_.set({address ? address->text() : "Generic Peer", streams});
  // Posted after the client is stored, so the delegate can already use its streams when it is
  // told.
  platform::RunLoop::main().post(weakCallback(weak_from_this(), [](ICTcpServer& server) {
    if (const auto listener = server.delegate()) listener->connectionEstablished(server);
  }));
}

void ICTcpServer::stream(platform::Stream& stream, platform::StreamEvent event) {
  if (const auto target = streamDelegate()) target->stream(stream, event);
}

void ICTcpServer::closeSockets() {
  // Taken out of the member before it is closed, so listeningPort gives nothing from then on and a
  // later start creates a new listener.
  if (const auto listener = listener_.exchange(nullptr)) listener->close();
  enter("_destroyClientSession");
  client_.exchange({}).streams.close();
}

}  // namespace tessaro::ikor

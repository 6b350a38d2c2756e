// Ordinary TCP servers and clients for the network tests.
#pragma once

#include <atomic>
#include <random>

#include "tessaro/platform/io/socket.h"
#include "tessaro/platform/threads/thread.h"

namespace tessaro::ikor {

inline Bytes noise(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

/// Until there are so many bytes, the peer closes, or nothing has come for a long time.
inline Bytes receiveUpTo(platform::TcpSocket& socket, std::size_t count) {
  Bytes bytes;
  while (bytes.size() < count && socket.waitForInput(60s)) {
    const Bytes piece = socket.receive(std::min<std::size_t>(count - bytes.size(), 65536)).value_or(Bytes{});
    if (piece.empty()) break;
    append(bytes, piece);
  }
  return bytes;
}

inline void echo(platform::TcpSocket& socket) {
  for (auto piece = socket.receive(4096); piece && !piece->empty(); piece = socket.receive(4096)) {
    if (!socket.sendAll(*piece)) return;
  }
}

/// Serves each connection on a thread of its own. Its clients must have closed by the time it is destroyed.
class Server {
 public:
  using Handler = std::function<void(platform::TcpSocket&)>;

  explicit Server(Handler handler, std::uint16_t port = 0, std::string_view address = "127.0.0.1")
      : listener_(
            platform::TcpListener::listen({.address = *platform::IpAddress::parse(address), .port = port}).value()),
        acceptor_("acceptor", [this, handler = std::move(handler)] { acceptClients(handler); }) {}
  ~Server() { isEnding_ = true; }

  std::uint16_t port() const { return listener_.port(); }

 private:
  void acceptClients(const Handler& handler) {
    std::vector<platform::Thread> sessions;
    while (!isEnding_) {
      auto accepted = listener_.accept(20ms);
      if (!accepted || !*accepted) continue;
      const auto socket = std::make_shared<platform::TcpSocket>(std::move(**accepted));
      sessions.emplace_back("session", [&handler, socket] {
        handler(*socket);
        socket->close();
      });
    }
  }

  platform::TcpListener listener_;
  std::atomic<bool> isEnding_{false};
  platform::Thread acceptor_;
};

}  // namespace tessaro::ikor

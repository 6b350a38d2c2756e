// A TCP server for one client, whose streams are served on the communication thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "tessaro/core/guarded.h"
#include "tessaro/ikor/link/device.h"
#include "tessaro/platform/io/socket.h"

namespace tessaro::ikor {

class ICTcpServer;

class ICTcpServerDelegate {
 public:
  virtual ~ICTcpServerDelegate() = default;
  /// On the main thread.
  virtual void connectionEstablished(ICTcpServer& /*server*/) {}
};

/// After its first client, even one that has left, it turns others away until it is stopped and started again.
/// Any thread may use it.
class ICTcpServer : public std::enable_shared_from_this<ICTcpServer> {
 public:
  static std::shared_ptr<ICTcpServer> init();
  ~ICTcpServer();

  /// The low 16 bits count. With 0 the system chooses; see `listeningPort`.
  void setPort(std::uint64_t port) { port_ = port; }
  std::uint64_t port() const { return port_; }
  void setDelegate(std::weak_ptr<ICTcpServerDelegate> delegate) { delegate_.set(std::move(delegate)); }
  std::shared_ptr<ICTcpServerDelegate> delegate() const { return delegate_.get().lock(); }
  void setStreamDelegate(std::weak_ptr<StreamDelegate> delegate) { streamDelegate_.set(std::move(delegate)); }
  std::shared_ptr<StreamDelegate> streamDelegate() const { return streamDelegate_.get().lock(); }

  /// Listens on all IPv4 addresses. Whether there is a listening socket afterwards.
  bool startServer();
  /// Also closes the client's connection.
  void stopServer();
  std::optional<std::uint16_t> listeningPort() const;

  std::optional<std::string> peerName() const { return client_.get().peerName; }
  std::shared_ptr<platform::InputStream> inputStream() const { return client_.get().streams.input; }
  std::shared_ptr<platform::OutputStream> outputStream() const { return client_.get().streams.output; }

 private:
  struct Client {
    std::optional<std::string> peerName;
    platform::StreamPair streams;
  };

  ICTcpServer() = default;
  void startServerOnComThread();
  void accept(platform::TcpSocket socket);
  void stream(platform::Stream& stream, platform::StreamEvent event);
  void closeSockets();

  std::atomic<std::uint64_t> port_{0};
  Guarded<std::weak_ptr<ICTcpServerDelegate>> delegate_;
  Guarded<std::weak_ptr<StreamDelegate>> streamDelegate_;
  // Both change only on the communication thread.
  Guarded<std::shared_ptr<platform::TcpListener>> listener_;
  Guarded<Client> client_;
};

}  // namespace tessaro::ikor

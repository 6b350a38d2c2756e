// The sockets, TLS and message framing under `HttpsServer`. It speaks just enough HTTP/1.1: one request on
// each connection, with a body only by "Content-Length".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/kit/https_server.h"

struct ssl_st;

namespace tessaro::sim {

/// A port of 127.0.0.1 that stays reserved while it is closed. Only `accept` may run beside another operation.
class ListeningPort {
 public:
  ListeningPort();
  ListeningPort(const ListeningPort&) = delete;
  ListeningPort& operator=(const ListeningPort&) = delete;
  ~ListeningPort();

  std::uint16_t number() const { return number_; }
  void open();
  /// Also ends a running `accept`.
  void close();
  /// The next client's socket, or nothing once the port is closed.
  std::optional<int> accept() const;

 private:
  int socket_ = -1;
  std::uint16_t number_ = 0;
};

/// The server's end of one connection. One thread uses it; any other may call `cut` and `isClientThere`.
class TlsConnection {
 public:
  explicit TlsConnection(int socket);
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;
  ~TlsConnection();

  std::uint16_t clientPort() const { return clientPort_; }
  bool isClientThere() const;

  bool shakeHands(ServerCertificate certificate, bool requiresClientCertificate);
  std::optional<HttpsRequest> readRequest();
  /// Heeds the reply's `gzip` and `pieceSize`, and the faults that concern bytes.
  void writeReply(const HttpsReply& reply, bool headOnly);
  /// Blocks until the client closes its end or `cut` is called.
  void awaitClose() const;
  void cut() const;

 private:
  bool readMore(std::string& received);
  bool write(std::string_view bytes);
  std::optional<std::string> clientName() const;

  int socket_;
  std::uint16_t clientPort_ = 0;
  ssl_st* tls_ = nullptr;
};

}  // namespace tessaro::sim

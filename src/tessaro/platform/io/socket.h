// TCP, as streams on a run loop or as sockets that a thread waits on.
//
// Errors are in `kIoErrorDomain`, so `ECONNREFUSED`, `ETIMEDOUT`, `EHOSTUNREACH` and `ENETUNREACH` stay apart. A closed
// peer never raises a signal. The simulated clock cannot see bytes under way on a socket: test with the real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tessaro/platform/io/network.h"
#include "tessaro/platform/io/stream.h"

namespace tessaro::platform {

/// Unopened streams. Opening the first resolves the name and tries its addresses in the background; both streams then
/// get `openCompleted` or `errorOccurred`.
StreamPair streamsToHost(std::string host, std::uint16_t port);

/// A socket for one thread at a time. Destroying it closes it.
class TcpSocket {
 public:
  /// An unconnected socket of the address's family.
  [[nodiscard]] static Result<TcpSocket> open(const IpAddress& family = {});

  [[nodiscard]] Result<int> receiveBufferSize() const;
  [[nodiscard]] Result<> setReceiveBufferSize(int size);

  [[nodiscard]] Result<> connect(const IpAddress& address, std::uint16_t port, const Cancelled& cancelled = {},
                                 Duration timeout = 75s);
  std::optional<IpAddress> peerAddress() const;

  /// Whether `receive` would now return without waiting.
  bool waitForInput(Duration timeout) const;
  /// Waits for at least one byte. Empty means that the peer has closed.
  [[nodiscard]] Result<Bytes> receive(std::size_t limit, const Cancelled& cancelled = {});
  /// Waits until at least one byte is taken, and says how many were.
  [[nodiscard]] Result<std::size_t> send(ByteView bytes, const Cancelled& cancelled = {});
  [[nodiscard]] Result<> sendAll(ByteView bytes, const Cancelled& cancelled = {});

  /// Hands the connection over to unopened streams.
  StreamPair intoStreams() &&;
  FileDescriptor release() && { return std::move(descriptor_); }
  void close() { descriptor_.close(); }

 private:
  friend class TcpListener;
  explicit TcpSocket(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

  FileDescriptor descriptor_;
};

struct ListenOptions {
  /// All IPv4 addresses by default.
  IpAddress address;
  /// 0 lets the system choose.
  std::uint16_t port = 0;
  int backlog = 16;
  bool reuseAddress = true;
  /// For the accepted connections.
  bool noDelay = false;
};

/// A listening socket. Any thread may use it; destroying it closes it.
class TcpListener {
 public:
  [[nodiscard]] static Result<TcpListener> listen(const ListenOptions& options);

  TcpListener(TcpListener&&) noexcept = default;
  TcpListener& operator=(TcpListener&& other) noexcept;
  ~TcpListener() { close(); }

  std::uint16_t port() const;
  /// Nothing if the time ran out first.
  [[nodiscard]] Result<std::optional<TcpSocket>> accept(Duration timeout);
  /// Hands each new connection to `handler` on `loop`, in place of `accept`.
  void schedule(RunLoop loop, std::function<void(TcpSocket)> handler);
  /// No call of the handler begins after this.
  void close();

 private:
  struct State;
  explicit TcpListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace tessaro::platform

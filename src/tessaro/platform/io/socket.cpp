/*
 * Runs TCP over non-blocking descriptors: a call that cannot finish at once waits for readiness,
 * in slices when a cancel function is given, and then tries again. `TcpSocket` does so on the
 * calling thread. `streamsToHost` moves resolving and connecting to the background behind a
 * `Channel`, which later passes its operations on to the connection's own channel. `TcpListener`
 * keeps its descriptor, watch and handler in a shared state under one mutex, because `accept`,
 * `close` and the loop that serves connections may meet there.
 */
#include "tessaro/platform/io/socket.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "tessaro/core/weak_callback.h"
#include "tessaro/platform/io/descriptor_watch.h"
#include "tessaro/platform/io/socket_address.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::platform {
namespace {

/// How long a listener that cannot accept, for want of descriptors say, rests before it tries again.
constexpr Duration kAcceptRetryDelay = 100ms;

// Reads `errno`, so call it directly after the failing call, before another one overwrites the
// code.
tl::unexpected<Error> lastError() { return fail(ioError(errno)); }

// `EINTR` counts as well: an interrupted call has transferred nothing, so the callers wait and
// repeat it just as they do for `EAGAIN`.
bool wouldBlock() { return errno == EAGAIN || errno == EINTR; }

Result<> setOption(const FileDescriptor& socket, int level, int option, int value) {
  if (setsockopt(socket.number(), level, option, &value, sizeof value) != 0) return lastError();
  return {};
}

Result<int> socketOption(const FileDescriptor& socket, int option) {
  int value = 0;
  socklen_t size = sizeof value;
  if (getsockopt(socket.number(), SOL_SOCKET, option, &value, &size) != 0) return lastError();
  return value;
}

// Without a cancel function this is one wait up to the deadline. With one, the wait is cut into
// slices of 50 ms: a deadline 120 ms away gives waits of about 50, 50 and 20 ms, with `cancelled`
// asked after each. Cancellation is looked at before the deadline, so when both apply the error is
// `ECANCELED`.
Result<> await(const FileDescriptor& socket, Readiness wanted, const Cancelled& cancelled, Instant deadline = kNever) {
  while (true) {
    const Instant pause = cancelled ? std::min(deadline, deadlineAfter(kCancellationInterval)) : deadline;
    if (waitUntilReady(socket.number(), wanted, pause)) return {};
    if (cancelled && cancelled()) return fail(ioError(ECANCELED));
    if (now() >= deadline) return fail(ioError(ETIMEDOUT));
  }
}

// Tries the addresses in the resolver's order and returns the first socket that connects. Each
// address gets a new socket, as its family may differ from the last one's. If all fail, the caller
// sees only the error of the last attempt. `cancelled` is called unconditionally here, so it must
// not be empty.
Result<TcpSocket> connectToHost(const std::string& host, std::uint16_t port, const Cancelled& cancelled) {
  const auto addresses = resolveHost(host, cancelled);
  if (!addresses) return fail(addresses.error());
  Error error;
  for (const auto& address : *addresses) {
    auto socket = TcpSocket::open(address);
    const auto connected = socket ? socket->connect(address, port, cancelled) : fail(socket.error());
    if (connected) return socket;
    error = connected.error();
    // A cancelled attempt fails like any other, so without this check the loop would go on to the
    // next address.
    if (cancelled()) break;
  }
  return fail(error);
}

/// Connects in the background, and from then on stands for the connection.
class ConnectingChannel final : public Channel, public std::enable_shared_from_this<ConnectingChannel> {
 public:
  ConnectingChannel(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

  // The task holds a strong reference, so the channel outlives the attempt even if its streams are
  // gone. `changed` is called after `connect` has let go of the mutex, whatever the outcome, and
  // makes the link look at `state` again.
  void start(Task changed) override {
    runInBackground([self = shared_from_this(), changed = std::move(changed)] {
      self->connect(changed);
      changed();
    });
  }

  // Until there is a connection, the state is either connecting or failed, never both: storing
  // `error_` ends the first.
  State state() override {
    const std::lock_guard lock(mutex_);
    return connection_ ? connection_->state() : State{.connecting = !error_, .error = error_};
  }

  Bytes read(std::size_t limit) override {
    const std::lock_guard lock(mutex_);
    return connection_ ? connection_->read(limit) : Bytes{};
  }

  std::size_t write(ByteView bytes) override {
    const std::lock_guard lock(mutex_);
    return connection_ ? connection_->write(bytes) : 0;
  }

  void close() override {
    const std::lock_guard lock(mutex_);
    // Set under the mutex that `connect` takes before it stores a connection. So either the
    // connection is already there and is closed here, or `connect` finds the flag and drops its
    // socket.
    closed_ = true;
    if (connection_) connection_->close();
  }

 private:
  void connect(const Task& changed) {
    // Resolving and connecting can take long, so they run without the mutex; otherwise `state` and
    // `close` would block meanwhile. The cancel function reads `closed_` without the mutex too,
    // which is why the flag is atomic.
    auto socket = connectToHost(host_, port_, [this] { return closed_.load(); });
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    if (!socket) {
      error_ = socket.error();
      return;
    }
    connection_ = makeDescriptorChannel(std::move(*socket).release());
    connection_->start(changed);
  }

  const std::string host_;
  const std::uint16_t port_;
  std::mutex mutex_;
  std::shared_ptr<Channel> connection_;
  std::optional<Error> error_;
  std::atomic<bool> closed_{false};
};

}  // namespace

// Nothing is resolved yet: the link calls the channel's `start` when the first of the two streams
// is opened.
StreamPair streamsToHost(std::string host, std::uint16_t port) {
  return makeStreams(std::make_shared<ConnectingChannel>(std::move(host), port));
}

Result<TcpSocket> TcpSocket::open(const IpAddress& family) {
  // Non-blocking mode is what makes `connect`, `receive` and `send` return at once with a code to
  // wait on, so that cancellation and timeouts can work.
  FileDescriptor descriptor(socket(family.isV4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!descriptor) return lastError();
  return TcpSocket(std::move(descriptor));
}

Result<int> TcpSocket::receiveBufferSize() const { return socketOption(descriptor_, SO_RCVBUF); }

Result<> TcpSocket::setReceiveBufferSize(int size) { return setOption(descriptor_, SOL_SOCKET, SO_RCVBUF, size); }

Result<> TcpSocket::connect(const IpAddress& address, std::uint16_t port, const Cancelled& cancelled,
                            Duration timeout) {
  const SocketAddress peer(address, port);
  if (::connect(descriptor_.number(), &peer.any, peer.size()) == 0) return {};
  // `EINPROGRESS` is the normal answer of a non-blocking socket; the handshake goes on in the
  // system.
  if (errno != EINPROGRESS) return lastError();
  if (auto waited = await(descriptor_, {.output = true}, cancelled, deadlineAfter(timeout)); !waited) return waited;
  // Writable means only that the attempt is over, not that it succeeded. The result is in
  // `SO_ERROR`: 0 for a connection, or for instance `ECONNREFUSED` from a host with no listener on
  // that port.
  const auto outcome = socketOption(descriptor_, SO_ERROR);
  if (!outcome) return fail(outcome.error());
  if (*outcome != 0) return fail(ioError(*outcome));
  return {};
}

std::optional<IpAddress> TcpSocket::peerAddress() const {
  SocketAddress peer;
  socklen_t size = sizeof peer;
  if (getpeername(descriptor_.number(), &peer.any, &size) != 0) return std::nullopt;
  return ipAddressOf(peer.any);
}

bool TcpSocket::waitForInput(Duration timeout) const {
  return waitUntilReady(descriptor_.number(), {.input = true}, deadlineAfter(timeout));
}

// Allocates the full `limit` first and then shrinks to what came: with a limit of 4096 and 10
// bytes waiting, the result has 10 bytes. It does not wait for more once `recv` has given
// something.
Result<Bytes> TcpSocket::receive(std::size_t limit, const Cancelled& cancelled) {
  Bytes bytes(limit);
  while (true) {
    const ssize_t count = recv(descriptor_.number(), bytes.data(), bytes.size(), 0);
    if (count >= 0) {
      bytes.resize(static_cast<std::size_t>(count));
      return bytes;
    }
    if (!wouldBlock()) return lastError();
    if (const auto waited = await(descriptor_, {.input = true}, cancelled); !waited) return fail(waited.error());
  }
}

Result<std::size_t> TcpSocket::send(ByteView bytes, const Cancelled& cancelled) {
  while (true) {
    // `MSG_NOSIGNAL` turns the `SIGPIPE` for a closed peer into the error `EPIPE`.
    const ssize_t count = ::send(descriptor_.number(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (!wouldBlock()) return lastError();
    if (const auto waited = await(descriptor_, {.output = true}, cancelled); !waited) return fail(waited.error());
  }
}

// Repeats `send` on the rest: of 10 bytes, if 4 are taken, the next call gets the last 6. After a
// failure some bytes may already be on their way, and the result does not say how many.
// Cancellation is noticed only while a `send` has to wait.
Result<> TcpSocket::sendAll(ByteView bytes, const Cancelled& cancelled) {
  while (!bytes.empty()) {
    const auto count = send(bytes, cancelled);
    if (!count) return fail(count.error());
    bytes = bytes.subspan(*count);
  }
  return {};
}

StreamPair TcpSocket::intoStreams() && { return makeStreams(makeDescriptorChannel(std::move(descriptor_))); }

// Owned by the listener; the watch and posted calls refer to it weakly, so they do not keep a
// dropped listener alive.
struct TcpListener::State : std::enable_shared_from_this<State> {
  /// Nothing if no connection waits.
  Result<std::optional<TcpSocket>> acceptNow() {
    const std::lock_guard lock(mutex);
    FileDescriptor connection(accept4(socket.number(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (connection) return TcpSocket(std::move(connection));
    // `ECONNABORTED` means that a peer gave up while it was queued. That concerns one connection,
    // not the listener, so it counts as nobody waiting.
    if (wouldBlock() || errno == ECONNABORTED) return std::nullopt;
    return lastError();
  }

  // Runs on the scheduled loop and takes at most one connection per call.
  void serve() {
    auto connection = acceptNow();
    std::unique_lock lock(mutex);
    // `close` may have run since `acceptNow` let go of the mutex. A connection accepted in between
    // is then closed by its destructor instead of being delivered.
    if (!watch) return;
    if (!connection) {
      // The watch stays unarmed here: the connection is still queued, so an armed watch would fire
      // again at once and keep the loop spinning.
      RunLoop::current().postAfter(kAcceptRetryDelay, weakCallback(weak_from_this(), &State::serve));
      return;
    }
    watch->arm({.input = true});
    // Copied so that the call can be made without the mutex; the handler may then call `close` or
    // `schedule` on the listener, both of which lock it.
    const auto deliver = handler;
    lock.unlock();
    if (*connection) deliver(std::move(**connection));
  }

  int socketNumber() {
    const std::lock_guard lock(mutex);
    return socket.number();
  }

  std::mutex mutex;
  FileDescriptor socket;
  std::optional<DescriptorWatch> watch;
  std::function<void(TcpSocket)> handler;
  std::uint16_t port = 0;
};

Result<TcpListener> TcpListener::listen(const ListenOptions& options) {
  auto opened = TcpSocket::open(options.address);
  if (!opened) return fail(opened.error());
  const auto state = std::make_shared<State>();
  state->socket = std::move(*opened).release();
  const int number = state->socket.number();
  SocketAddress address(options.address, options.port);
  socklen_t size = sizeof address;
  // The chain stops at the first step that fails, so `errno` still belongs to that step.
  // `getsockname` comes last and overwrites `address`, which yields the real port when
  // `options.port` is 0.
  const bool listening = setOption(state->socket, SOL_SOCKET, SO_REUSEADDR, options.reuseAddress) &&
                         setOption(state->socket, IPPROTO_TCP, TCP_NODELAY, options.noDelay) &&
                         bind(number, &address.any, address.size()) == 0 && ::listen(number, options.backlog) == 0 &&
                         getsockname(number, &address.any, &size) == 0;
  if (!listening) return lastError();
  state->port = address.port();
  return TcpListener(state);
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  // Taking the other's state first keeps self-assignment harmless: `close` then finds no state and
  // returns, and the listener gets its own state back.
  auto state = std::move(other.state_);
  close();
  state_ = std::move(state);
  return *this;
}

std::uint16_t TcpListener::port() const { return state_->port; }

// Tries before it looks at the clock, so a timeout of 0 still picks up a connection that is
// already queued.
Result<std::optional<TcpSocket>> TcpListener::accept(Duration timeout) {
  const Instant deadline = deadlineAfter(timeout);
  while (true) {
    auto connection = state_->acceptNow();
    if (!connection || *connection || now() >= deadline) return connection;
    // In short waits, to notice that another thread has closed the listener.
    waitUntilReady(state_->socketNumber(), {.input = true}, std::min(deadline, deadlineAfter(kCancellationInterval)));
  }
}

void TcpListener::schedule(RunLoop loop, std::function<void(TcpSocket)> handler) {
  const std::lock_guard lock(state_->mutex);
  if (!state_->socket) return;
  // Swapped, not assigned: the old handler ends up in the parameter and is destroyed after the
  // mutex is released, as its destructor may run foreign code.
  state_->handler.swap(handler);
  const Task serve = weakCallback(state_->weak_from_this(), &State::serve);
  // The watch only posts; accepting and delivering happen on `loop`.
  state_->watch.emplace(state_->socket.number(), [loop = std::move(loop), serve] { loop.post(serve); });
  state_->watch->arm({.input = true});
}

void TcpListener::close() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  // The watch goes before the descriptor, so that it never watches a number that the system may
  // already have given to another file. Its absence also tells a pending `serve` to stop.
  state_->watch.reset();
  state_->socket.close();
}

}  // namespace tessaro::platform

// The whole PPP and TCP/IP stack, and the socket operations that are the same for TCP and UDP.
#pragma once

#include "tessaro/ikor/ppp/tcp.h"
#include "tessaro/ikor/ppp/udp.h"

namespace tessaro::ikor::ppp {

/// For one thread at a time. It has no thread of its own: nothing happens unless it is pumped. A blocking operation
/// pumps it in a loop, and gives the socket's `yield` the chance to pause between rounds.
class Stack {
 public:
  /// A wait gives one of these, or else what its check function gave.
  static constexpr int kReady = 0;
  static constexpr int kGone = -1;
  static constexpr int kNotYet = 1;
  /// As a wait's seconds; 0 is no limit.
  static constexpr int kLookOnce = -1;
  using Check = std::function<int(Socket&)>;

  enum class Readiness { none = 0, writable = 1, readable = 2, gone = 4 };

  explicit Stack(Host& host) : host_(host) {}
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  /// False if a link is running already.
  bool ppp_init(const LinkSettings& settings, bool authRequired = false);
  LinkEvent ppp_run(bool reportsUp) { return link_ ? link_->ppp_run(reportsUp) : LinkEvent::dead; }
  void ppp_close() { link_.reset(); }
  bool ppp_is_running() const { return link_.has_value(); }
  Phase phase() const { return link_ ? link_->phase() : Phase::dead; }

  /// Forgets every socket.
  void sock_init();
  void sock_exit() { tcp.tcp_shutdown(); }
  /// Takes the packets that have arrived and runs TCP's timers. Says whether the given socket still is one.
  bool tcp_tick(Socket* socket = nullptr);

  /// These two neither wait nor pump. Nothing from a write means that the connection takes no more data.
  Bytes sock_fastread(Socket& socket, std::size_t limit);
  std::optional<std::size_t> sock_fastwrite(Socket& socket, ByteView data);
  /// Until `count` bytes have come or the socket is gone.
  Bytes sock_read(Socket& socket, std::size_t count);
  /// Until all is taken or a write takes nothing.
  std::optional<std::size_t> sock_write(Socket& socket, ByteView data);
  void sock_close(Socket& socket);
  void sock_abort(Socket& socket);

  /// Replaces the text and checksum bits, adds the others, and gives the new mode.
  static unsigned sock_mode(Socket& socket, unsigned mode);
  /// Sets the receive capacity; 0 gives back the usual one.
  static std::size_t sock_setbuf(Socket& socket, std::size_t size);
  void sock_flush(Socket& socket);
  static void sock_noflush(Socket& socket);
  static void sock_flushnext(Socket& socket);
  void sock_sturdy(Socket& socket, unsigned tolerance);
  /// For that socket, or for all that are opened from now on.
  void sock_yield(Socket* socket, std::function<void()> callback);

  /// In text mode, 0 until a line is complete or cannot grow.
  static std::size_t sock_dataready(const Socket& socket);
  static bool sock_established(const Socket& socket);
  static Readiness sock_sselect(const Socket& socket, Readiness kind);
  static IpProtocol _chk_socket(const Socket& socket) { return socket.protocol; }

  void ip_timer_init(Socket& socket, unsigned seconds) const;
  bool ip_timer_expired(const Socket& socket) const { return host_.chk_timeout(socket.userTimer); }
  /// The waits for a connection to open, for data, and for its end. One that runs out of time ends the socket.
  int _ip_delay0(Socket& socket, int seconds, const Check& check = {});
  int _ip_delay1(Socket& socket, int seconds, const Check& check = {});
  int _ip_delay2(Socket& socket, int seconds, const Check& check = {});

 private:
  void receive(ByteView bytes);
  int await(Socket& socket, int seconds, const Check& check, SocketError timeout,
            const std::function<std::optional<int>()>& outcome);

  Host& host_;
  RandomSource random_;
  std::optional<Link> link_;

 public:
  Addresses addresses;
  SocketPool pool;
  Ip ip{link_, addresses};
  Tcp tcp{host_, ip, pool, addresses};
  Udp udp{ip, pool, addresses};
};

}  // namespace tessaro::ikor::ppp

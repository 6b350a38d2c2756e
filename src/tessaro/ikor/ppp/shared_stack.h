// The stack as the network thread and the threads of the end points share it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "tessaro/ikor/ppp/contexts.h"
#include "tessaro/platform/threads/sync.h"

namespace tessaro::ikor::ppp {

inline constexpr platform::Duration kPollInterval = 10ms;

/// The channel to the terminal. Reading and writing happen under the stack's lock; the rest, which may reach the
/// application, never does.
class Terminal {
 public:
  struct LinkAddresses {
    std::string IP;
    std::string submask;
    std::string dns;
    std::string terminalIP;
  };

  virtual ~Terminal() = default;

  /// Waits until all is written. False if the channel closed or failed first.
  virtual bool ICPPP_write(ByteView bytes) = 0;
  /// Empty when nothing waits; nothing when the channel is closed or has failed.
  virtual std::optional<Bytes> ICPPP_read(std::size_t capacity) = 0;
  virtual void ICPPP_close() = 0;

  virtual void ICPPP_didOpen(const LinkAddresses& addresses) = 0;
  virtual void ICPPP_didClose() = 0;
  virtual void ICPPP_Log(const std::string& text) = 0;
  virtual void logSerialData(ByteView bytes, bool incomming) = 0;
};

/// Any thread may use it. One lock guards the stack and the contexts, and is never held during a pause.
class SharedStack : private Host {
 public:
  struct Parts {
    Stack stack;
    Contexts contexts{stack};
    Host& host;
  };

  explicit SharedStack(std::unique_ptr<Terminal> terminal) : terminal_(std::move(terminal)) {}

  /// Calls `action(parts)` under the lock. What that has to log is delivered once the lock is released.
  template <typename Action>
  auto with(Action action) {
    const Turn turn(*this);
    return action(parts_);
  }

  Terminal& terminal() const { return *terminal_; }
  template <typename... Values>
  void log(fmt::format_string<Values...> format, Values&&... values) const {
    terminal_->ICPPP_Log(fmt::format(format, std::forward<Values>(values)...));
  }

  ContextState state(std::size_t slot);
  /// Polls until the state is one that `isAwaited` accepts. Nothing if the link is stopped first.
  std::optional<ContextState> waitForState(std::size_t slot, const std::function<bool(ContextState)>& isAwaited);
  std::optional<Connection> waitForConnection(std::size_t slot);

  // These give nothing once the connection is over.
  std::optional<Bytes> NetReadIp(const Connection& connection, std::size_t limit);
  std::optional<std::size_t> NetWriteIp(const Connection& connection, ByteView data);
  /// These two poll. When the link is stopped, or `attempts` polls (unless that is 0) have been in vain, they give
  /// no bytes and 0.
  std::optional<Bytes> NetReadIpBlock(const Connection& connection, std::size_t capacity, std::size_t minimum,
                                      int attempts);
  std::optional<std::size_t> NetWriteIpBlock(const Connection& connection, ByteView data, int attempts);

  /// Asks every thread of the link to end.
  std::atomic<bool> GlobalExit{true};

 private:
  class Turn {
   public:
    explicit Turn(SharedStack& shared) : shared_(shared) { shared_.mutex_.lock(); }
    ~Turn();

   private:
    SharedStack& shared_;
  };

  bool SendToDteSock(ByteView bytes) override;
  bool SendSecretToDteSock(ByteView bytes, ByteView shown) override;
  std::optional<Bytes> RcvFromDteSock(std::size_t capacity) override;
  Millis TIME_READ_MS() const override;
  void syslog(std::string line) override;

  const std::unique_ptr<Terminal> terminal_;
  /// Held while a write waits for space.
  platform::Mutex mutex_;
  Parts parts_{.stack = Stack(*this), .host = *this};
  std::vector<std::function<void()>> deliveries_;
};

}  // namespace tessaro::ikor::ppp

// A SOCKS5 proxy (RFC 1928: CONNECT only, no login) for one client at a time, driven by a run loop.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "tessaro/platform/io/stream.h"

namespace tessaro::ikor {

class ICSocksProxyDelegate {
 public:
  virtual ~ICSocksProxyDelegate() = default;

  virtual void _sendreceiveDidStart() = 0;
  /// Why it stopped; nothing for a normal end.
  virtual void _sendreceiveDidStopWithStatus(const std::optional<std::string>& status) = 0;
  virtual void _updateStatus(const std::string& status) = 0;
  /// That many bytes went to the server, or came from it.
  virtual void _uploadData(std::size_t count) = 0;
  virtual void _downloadData(std::size_t count) = 0;
};

/// Made with `std::make_shared`. It belongs to the run loop on which it is started.
class ICSocksProxy : public std::enable_shared_from_this<ICSocksProxy> {
 public:
  /// Takes over an accepted client's socket. False for a negative one.
  bool startSendReceive(int nativeSocket);
  /// Without a status it only stops if no bytes are waiting in either direction.
  void stopSendReceiveWithStatus(const std::optional<std::string>& status);
  bool isSendingReceiving() const { return client_.input != nullptr; }
  /// "host:port", once the client has asked for one.
  const std::optional<std::string>& remoteName() const { return remoteName_; }

  /// Queues as much for the client as there is room for, and says how much that was.
  std::size_t sendData(ByteView bytes);
  void sendBuffer();

  std::weak_ptr<ICSocksProxyDelegate> delegate;

 private:
  enum class Phase { greeting = 0, request = 1, relaying = 2 };

  /// Its room comes back only when all of it has been consumed.
  class Buffer {
   public:
    explicit Buffer(std::size_t capacity) : capacity_(capacity) {}
    ByteView pending() const { return ByteView(bytes_).subspan(offset_); }
    std::size_t room() const { return capacity_ - bytes_.size(); }
    std::size_t add(ByteView bytes);
    void consume(std::size_t count);
    void clear() { consume(pending().size()); }

   private:
    std::size_t capacity_;
    Bytes bytes_;
    std::size_t offset_ = 0;
  };

  void reset();
  void listenTo(const platform::StreamPair& streams);
  void stream(platform::Stream& stream, platform::StreamEvent event);
  std::string labelOf(const platform::Stream& stream) const;

  void readReceiveNetwork();
  void readFromServer();
  void checkReceiveBuffer();
  void sendremoteBuffer();
  /// How many of the pending bytes went out. A failure stops the proxy with that status.
  std::size_t writePending(Buffer& buffer, const platform::StreamPair& to, std::string_view label, const char* failure);
  void stopIfEndedAndDrained();

  void socksProtocol();
  void takeGreeting();
  void takeRequest();
  std::uint8_t connect(const std::string& host, std::uint16_t port);

  template <typename Callback, typename... Arguments>
  void tell(Callback callback, const Arguments&... arguments) const {
    if (const auto listener = delegate.lock()) (*listener.*callback)(arguments...);
  }

  platform::StreamPair client_;
  platform::StreamPair server_;
  Buffer toClient_{100'000};
  Buffer fromClient_{200'000};
  Phase protocolLocation_ = Phase::greeting;
  std::optional<std::string> remoteName_;
  bool clientHasEnded_ = false;
  bool serverHasEnded_ = false;
  platform::ScopedTimer nextClientRead_;
  platform::ScopedTimer nextServerRead_;
};

}  // namespace tessaro::ikor

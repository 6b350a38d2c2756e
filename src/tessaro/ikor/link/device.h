// The base of every channel to an iKOR terminal: one accessory session, its streams, its delegate and its log.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tessaro/core/guarded.h"
#include "tessaro/ikor/link/log.h"
#include "tessaro/ikor/link/messenger.h"
#include "tessaro/ikor/link/terminals.h"
#include "tessaro/platform/io/stream.h"

namespace tessaro::ikor {

class ICIKORDevice;

/// The channels' own delegates derive from this virtually, so that one object can serve several channels.
class ICIKORDeviceDelegate {
 public:
  virtual ~ICIKORDeviceDelegate() = default;

  // On the main thread.
  virtual void accessoryDidConnect(ICIKORDevice& /*channel*/) {}
  virtual void accessoryDidDisconnect(ICIKORDevice& /*channel*/) {}

  // On whichever thread logs, reads or writes; several may call at once.
  virtual void logEntry(const std::string& /*text*/, Severity /*severity*/) {}
  /// The raw bytes can hold card data.
  virtual void logSerialData(ByteView /*data*/, bool /*incomming*/) {}
};

/// Takes the events of streams that belong to another object.
class StreamDelegate {
 public:
  virtual ~StreamDelegate() = default;
  virtual void stream(platform::Stream& stream, platform::StreamEvent event) = 0;
};

/// Any thread may use a channel. Its session is opened and closed on the communication thread.
///
/// A channel's constructor sets up its own members and its actions; its factory then hands it to `start`, since
/// connecting needs the finished object.
class ICIKORDevice : public Terminals, public LogSink, public std::enable_shared_from_this<ICIKORDevice> {
 public:
  ICIKORDevice(const ICIKORDevice&) = delete;
  ICIKORDevice& operator=(const ICIKORDevice&) = delete;
  ~ICIKORDevice() override;

  virtual bool isAvailable() const;
  const std::string& protocolName() const { return protocolName_; }

  /// Null while the channel is closed, and new objects after each reconnection.
  std::shared_ptr<platform::InputStream> inStream() const { return streams_.get().primary.input; }
  std::shared_ptr<platform::OutputStream> outStream() const { return streams_.get().primary.output; }
  std::shared_ptr<platform::InputStream> secondaryInputStream() const { return streams_.get().secondary.input; }
  std::shared_ptr<platform::OutputStream> secondaryOutputStream() const { return streams_.get().secondary.output; }

  void setDelegate(std::weak_ptr<ICIKORDeviceDelegate> delegate) { delegate_.set(std::move(delegate)); }
  /// The delegate, if it is alive and implements that interface.
  template <typename Interface = ICIKORDeviceDelegate>
  std::shared_ptr<Interface> delegate() const {
    return std::dynamic_pointer_cast<Interface>(delegate_.get().lock());
  }

  std::uint64_t TotalNumberOfBytesReceived() const { return bytesReceived_; }
  std::uint64_t TotalNumberOfBytesSent() const { return bytesSent_; }
  void set_TotalNumberOfBytesReceived(std::uint64_t count) { bytesReceived_ = count; }
  void set_TotalNumberOfBytesSent(std::uint64_t count) { bytesSent_ = count; }

  // For the parts that a channel is made of.

  void logEntry(const std::string& text, Severity severity) override;
  virtual void logSerialData(ByteView data, bool incomming);
  /// The log of one of this class's operations; `enter` also logs that it starts.
  Log log(std::string_view operation) { return {*this, className_, operation}; }
  Log enter(std::string_view operation) { return Log::enter(*this, className_, operation); }

  /// A task that runs only if the channel is still there, and holds it meanwhile.
  platform::Task whileAlive(platform::Task task);
  void postToMain(platform::Task task);
  /// Calls `action(delegate)` now if there is a delegate with that interface.
  template <typename Interface = ICIKORDeviceDelegate, typename Action>
  void tellDelegate(Action action) const {
    if (const auto listener = delegate<Interface>()) std::invoke(action, *listener);
  }
  /// The same on the main thread, without waiting.
  template <typename Interface = ICIKORDeviceDelegate, typename Action>
  void postToDelegate(Action action) {
    postToMain([this, action = std::move(action)] { tellDelegate<Interface>(action); });
  }

 protected:
  enum class Connects {
    /// To the first terminal, at the start and whenever the wanted one is attached.
    byItself,
    /// Through `tryConnectOnComThread`. The terminal's arrival is only reported to the delegate.
    whenOpened,
  };
  struct Streams {
    platform::StreamPair primary;
    /// Optional. Answers to the terminal's requests go out on it.
    platform::StreamPair secondary;
  };

  /// `className` names the channel in its log.
  ICIKORDevice(std::string_view className, std::string_view protocolName, Connects connects);

  /// Takes over a new channel and brings it to life, on the given streams if there are any.
  template <typename Channel>
  static std::shared_ptr<Channel> start(Channel* channel, const std::optional<Streams>& streams = std::nullopt) {
    std::shared_ptr<Channel> owned(channel);
    static_cast<ICIKORDevice&>(*owned).initialize(streams);
    return owned;
  }

  /// The live shared instance of the class, or else a new one from `Channel::init()`. Only its users keep it alive.
  template <typename Channel>
  static std::shared_ptr<Channel> sharedInstanceOf() {
    static auto& turn = *new platform::Mutex;
    static auto& shared = *new std::weak_ptr<Channel>;
    const std::lock_guard lock(turn);
    std::shared_ptr<Channel> channel = shared.lock();
    if (!channel) shared = channel = Channel::init();
    return channel;
  }

  Messenger& messenger() { return messenger_; }

  /// Tries twice, and says whether the session is then open.
  bool tryConnectOnComThread(const SerialNumber& serialNumber);
  /// Closes the session and ends every wait for a reply. It waits for the communication thread, so hold no lock that
  /// that thread takes. A destructor may call it too.
  virtual void cleanUpStreams();
  /// Forgets what is known about the terminal.
  virtual void cleanUpCachedData();

  /// Whether a disconnect notice concerns this channel: the wanted terminal is away, or the one that the session was
  /// opened with is, which also holds when it has been plugged in again before the notice was heard.
  bool hasLostTerminal() const;

  // On the main thread, whichever accessory came or went.
  virtual void onAccessoryConnect();
  virtual void onAccessoryDisconnect();
  /// On the communication thread. The base reads frames and closes the channel on an error.
  virtual void stream(platform::Stream& stream, platform::StreamEvent event);

 private:
  void initialize(const std::optional<Streams>& streams);
  bool hasStreams() const { return inStream() != nullptr; }
  bool tryConnect(const SerialNumber& serialNumber);
  void tryConnectAndNotifyDelegate();
  bool openStreams(const Streams& streams);
  void readFrom(const platform::Stream& stream);
  /// Also goes to the console while nobody listens.
  void announce(const Log& log, Severity severity, std::string_view format, std::string_view name) const;

  const std::string className_;
  std::string protocolName_;
  const Connects connects_;
  Guarded<std::weak_ptr<ICIKORDeviceDelegate>> delegate_;
  Guarded<Streams> streams_;
  /// The accessory of the latest session.
  Guarded<std::optional<platform::Accessory>> terminal_;
  std::atomic<std::uint64_t> bytesReceived_{0};
  std::atomic<std::uint64_t> bytesSent_{0};
  Messenger messenger_{*this};
  platform::Subscription connectNotices_;
  platform::Subscription disconnectNotices_;
};

}  // namespace tessaro::ikor

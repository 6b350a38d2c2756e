// The device end of an accessory link, with the faults that such links have.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/platform/io/accessory.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::sim {

/// An accessory that lives on a thread of its own, so it answers while the application's threads are blocked. Use it
/// as it is, to play the device by hand, or derive a simulated reader from it.
///
/// Any thread may call the public operations, which have taken effect when they return. Wherever a protocol is asked
/// for, the empty text means the one whose session was opened last, or else the accessory's first.
class Accessory {
 public:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
  using Handler = std::function<void(const std::string& protocol, ByteView bytes)>;

  /// It starts unplugged.
  explicit Accessory(platform::Accessory description,
                     platform::AccessoryManager& manager = platform::AccessoryManager::sharedInstance());
  Accessory(const Accessory&) = delete;
  Accessory& operator=(const Accessory&) = delete;
  virtual ~Accessory();

  void plugIn();
  /// Ends every session and gives the disconnect notice. Pieces that `splitReads` still holds back are lost.
  void unplug();
  bool isPluggedIn() const;
  /// With the connection id of the latest `plugIn`.
  platform::Accessory description() const;

  bool hasSession(std::string_view protocol = {}) const;
  /// How many sessions have been opened on the protocol so far.
  int sessionCount(std::string_view protocol = {}) const;

  /// Reaches the application as one read, unless it is split. Without a session it is dropped.
  void send(ByteView bytes, std::string_view protocol = {});
  /// Everything that the application has written on the protocol, over all sessions, since the last `takeReceived`.
  Bytes received(std::string_view protocol = {}) const;
  Bytes takeReceived(std::string_view protocol = {});
  /// What the default `didReceive` calls, on the accessory's thread.
  void onReceive(Handler handler);

  // Faults. Each holds for all protocols, and for later sessions too.

  /// Sends in pieces of at most `size` bytes, `gap` apart, so that the application sees each on its own.
  void splitReads(std::size_t size, platform::Duration gap = 10us);
  /// The application can write only so many bytes at a time. 0 stalls its writes until the limit is raised.
  void limitWrites(std::size_t size);
  /// While silent, the accessory hears everything and whatever it sends is lost.
  void setSilent(bool silent);
  void refuseSessions(bool refuse);
  /// For one protocol only.
  void refuseSessionsOn(std::string_view protocol, bool refuse = true);
  /// Unplugs as soon as so many further bytes have been sent, which may be in the middle of a frame.
  void unplugAfterSending(std::size_t count);

  /// Bytes that look random and are the same for the same seed.
  void sendGarbage(std::size_t count, unsigned seed = 1, std::string_view protocol = {});
  /// Ends, or breaks, the session's streams while the accessory stays attached.
  void endSession(std::string_view protocol = {});
  void failSession(std::string_view protocol = {});

 protected:
  // Called on the accessory's thread.
  virtual void didReceive(const std::string& protocol, ByteView bytes);
  virtual void sessionDidOpen(const std::string& /*protocol*/) {}
  /// Whichever side closed it, and also on unplugging. Not called by `shutDown`.
  virtual void sessionDidClose(const std::string& /*protocol*/) {}

  /// Unplugs and stops the thread. A derived class calls this first thing in its destructor.
  void shutDown();

  /// The accessory's thread, which should own all of a derived class's state. Timers go here.
  const platform::RunLoop& loop() const { return thread_.loop(); }

  /// Runs `action` on the accessory's thread and waits for it: `return perform([&] { return commands_; });`
  template <typename Action>
  auto perform(Action action) const {
    if constexpr (std::is_void_v<decltype(action())>) {
      loop().postAndWait(action);
    } else {
      decltype(action()) result{};
      loop().postAndWait([&] { result = action(); });
      return result;
    }
  }

 private:
  class Device;

  platform::LoopThread thread_;
  std::shared_ptr<Device> device_;
};

}  // namespace tessaro::sim

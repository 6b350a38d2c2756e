/*
 * Runs a device on its own thread and joins it to the application through pairs of in-memory
 * channels. The public operations hop onto that thread through perform, and Device keeps its state
 * there without locks. plugIn gives the manager an opener, through which openSession keeps one end
 * of a new pair and hands out the other. Application writes wake receive, which logs them and
 * calls didReceive, while send cuts outgoing bytes into pieces that sendPiece writes. The faults
 * are settings that act along these paths.
 */
#include "sim/kit/accessory.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <random>

#include "tessaro/core/weak_callback.h"

namespace tessaro::sim {

using platform::MemoryChannel;

/// All of the accessory's state, owned by its thread.
class Accessory::Device : public std::enable_shared_from_this<Device> {
 public:
  /// One protocol, across its sessions.
  struct Port {
    // Null while the protocol has no session.
    std::shared_ptr<MemoryChannel> channel;
    int sessions = 0;
    bool refused = false;
    Bytes received;
    // Pieces cut but not yet written, which the timer below paces.
    std::deque<Bytes> heldBack;
    platform::ScopedTimer nextPiece;
  };

  Device(Accessory& owner, platform::Accessory description, platform::AccessoryManager& manager)
      : description(std::move(description)), owner_(owner), manager_(manager) {
    // The parameter of the same name has been moved from, hence this->.
    if (!this->description.protocolStrings.empty()) latestProtocol_ = this->description.protocolStrings.front();
  }

  std::string named(std::string_view protocol) const {
    return protocol.empty() ? latestProtocol_ : std::string(protocol);
  }
  // Adds a port on first use. References to ports stay valid, since a map does not move its
  // elements.
  Port& port(std::string_view protocol) { return ports[named(protocol)]; }

  void plugIn() {
    if (std::exchange(pluggedIn, true)) return;
    // The opener may be called on another thread, so it hops to the device's and waits for the
    // result. Through the weak pointer, a device that is gone gives a null channel.
    description = manager_.attach(description, [device = weak_from_this(), loop = owner_.loop()](const auto& protocol) {
      std::shared_ptr<platform::Channel> channel;
      loop.postAndWait(weakCallback(device, [&](Device& alive) { channel = alive.openSession(protocol); }));
      return channel;
    });
  }

  void unplug() {
    if (!std::exchange(pluggedIn, false)) return;
    // pluggedIn is already false here, so a session asked for while the others close is refused.
    manager_.detach(description);
    for (const auto& protocol : description.protocolStrings) closeSession(protocol);
  }

  void closeSession(const std::string& protocol) {
    Port& closing = port(protocol);
    // Taking the channel out first makes a nested or repeated call return early, so
    // sessionDidClose runs at most once for a session.
    const auto channel = std::exchange(closing.channel, nullptr);
    if (!channel) return;
    channel->close();
    // Otherwise the next session would be sent this one's leftovers.
    closing.heldBack.clear();
    closing.nextPiece.cancel();
    if (!shuttingDown) owner_.sessionDidClose(protocol);
  }

  void send(ByteView bytes, const std::string& protocol) {
    Port& sending = port(protocol);
    if (silent || !sending.channel) return;
    // With pieces of at most 4 bytes, 10 bytes become 4, 4 and 2.
    while (!bytes.empty()) {
      const std::size_t size = std::min(bytes.size(), pieceSize);
      sending.heldBack.push_back(toBytes(bytes.first(size)));
      bytes = bytes.subspan(size);
    }
    // While the timer is pending, new pieces just wait behind the older ones, which keeps both the
    // order and the gap.
    if (!sending.nextPiece.isPending()) sendPiece(protocol);
  }

  /// Takes whatever the application has written, and notices that it has closed the session.
  void receive(const std::string& protocol) {
    Port& receiving = port(protocol);
    // The channel is fetched afresh each time round because didReceive may have closed the
    // session.
    while (const auto channel = receiving.channel) {
      if (channel->state().ended) return closeSession(protocol);
      const Bytes bytes = channel->read(kUnlimited);
      if (bytes.empty()) return;
      append(receiving.received, bytes);
      owner_.didReceive(protocol, bytes);
    }
  }

  platform::Accessory description;
  std::map<std::string, Port> ports;
  Handler handler;
  std::size_t pieceSize = kUnlimited;
  platform::Duration pieceGap{};
  std::size_t writeLimit = kUnlimited;
  // Counts down over all protocols together, and kUnlimited turns it off.
  std::size_t bytesUntilUnplug = kUnlimited;
  bool pluggedIn = false;
  bool silent = false;
  bool refusing = false;
  bool shuttingDown = false;

 private:
  std::shared_ptr<platform::Channel> openSession(const std::string& protocol) {
    // Takes in what the last session still wrote, and notices its end, before that channel is
    // replaced.
    receive(protocol);
    Port& opening = port(protocol);
    // Refusing before closeSession leaves a session that is still open alone.
    if (!pluggedIn || refusing || opening.refused) return nullptr;
    closeSession(protocol);
    auto [ours, theirs] = MemoryChannel::makePair();
    // Weak, so a wake-up still queued when the device is gone does nothing.
    const platform::Task look =
        weakCallback(weak_from_this(), [protocol](Device& device) { device.receive(protocol); });
    ours->start([loop = owner_.loop(), look] { loop.post(look); });
    ours->setCapacity(writeLimit);
    // Has to be set before sessionDidOpen, or whatever that hook sends would be dropped.
    opening.channel = ours;
    ++opening.sessions;
    latestProtocol_ = protocol;
    owner_.sessionDidOpen(protocol);
    return theirs;
  }

  void sendPiece(const std::string& protocol) {
    Port& sending = port(protocol);
    // The timer can also fire after the last piece, with nothing left to write.
    if (sending.heldBack.empty()) return;
    const Bytes piece = std::move(sending.heldBack.front());
    sending.heldBack.pop_front();
    // With 5 bytes to go before unplugging and pieces of 4, the first goes out whole, the second
    // is cut to 1 byte, and the count reaches 0.
    const std::size_t size = std::min(piece.size(), bytesUntilUnplug);
    // There is a session here, since send has checked for one and closeSession cancels the timer.
    sending.channel->write(ByteView(piece).first(size));
    if (bytesUntilUnplug != kUnlimited) bytesUntilUnplug -= size;
    if (bytesUntilUnplug == 0) {
      // Turned off first, so the fault strikes once and does not carry over to the next plugIn.
      bytesUntilUnplug = kUnlimited;
      unplug();
    } else if (pieceSize != kUnlimited || !sending.heldBack.empty()) {
      // When sends are split, the timer runs even after the last piece, so that a send soon
      // afterwards keeps the gap too. The test for held-back pieces drains those left from before
      // splitting was turned off.
      sending.nextPiece = owner_.loop().postAfter(pieceGap, [this, protocol] { sendPiece(protocol); });
    }
  }

  Accessory& owner_;
  platform::AccessoryManager& manager_;
  std::string latestProtocol_;
};

// thread_ is declared before device_, so the name is read before the description is moved.
Accessory::Accessory(platform::Accessory description, platform::AccessoryManager& manager)
    : thread_("simulated " + description.name),
      device_(std::make_shared<Device>(*this, std::move(description), manager)) {}

// Enough for an accessory used as it is. For a derived class this comes too late, as its own
// members are gone by now.
Accessory::~Accessory() { shutDown(); }

void Accessory::shutDown() {
  perform([&] {
    // Set first, so that closing the sessions does not call sessionDidClose.
    device_->shuttingDown = true;
    device_->unplug();
  });
  thread_.stop();
}

void Accessory::plugIn() {
  perform([&] { device_->plugIn(); });
}

void Accessory::unplug() {
  perform([&] { device_->unplug(); });
}

bool Accessory::isPluggedIn() const {
  return perform([&] { return device_->pluggedIn; });
}

platform::Accessory Accessory::description() const {
  return perform([&] { return device_->description; });
}

bool Accessory::hasSession(std::string_view protocol) const {
  return perform([&] { return device_->port(protocol).channel != nullptr; });
}

int Accessory::sessionCount(std::string_view protocol) const {
  return perform([&] { return device_->port(protocol).sessions; });
}

void Accessory::send(ByteView bytes, std::string_view protocol) {
  // An empty name is resolved on the thread, which owns the record of the latest protocol.
  perform([&] { device_->send(bytes, device_->named(protocol)); });
}

Bytes Accessory::received(std::string_view protocol) const {
  return perform([&] { return device_->port(protocol).received; });
}

Bytes Accessory::takeReceived(std::string_view protocol) {
  // Reading and clearing are one step on the thread, so no bytes can arrive between them and be
  // lost.
  return perform([&] { return std::exchange(device_->port(protocol).received, {}); });
}

void Accessory::onReceive(Handler handler) {
  perform([&] { device_->handler = std::move(handler); });
}

void Accessory::didReceive(const std::string& protocol, ByteView bytes) {
  // A copy, since the handler may install its successor.
  if (const Handler handler = device_->handler) handler(protocol, bytes);
}

void Accessory::splitReads(std::size_t size, platform::Duration gap) {
  perform([&] {
    // A size of 0 would keep the loop in send from ever advancing.
    device_->pieceSize = std::max<std::size_t>(size, 1);
    device_->pieceGap = gap;
  });
}

void Accessory::limitWrites(std::size_t size) {
  perform([&] {
    // Kept for later sessions, while the loop below reaches those already open.
    device_->writeLimit = size;
    for (const auto& [protocol, port] : device_->ports) {
      if (port.channel) port.channel->setCapacity(size);
    }
  });
}

void Accessory::setSilent(bool silent) {
  perform([&] { device_->silent = silent; });
}

void Accessory::refuseSessions(bool refuse) {
  // Affects opening only, so sessions already open go on.
  perform([&] { device_->refusing = refuse; });
}

void Accessory::refuseSessionsOn(std::string_view protocol, bool refuse) {
  perform([&] { device_->port(protocol).refused = refuse; });
}

void Accessory::unplugAfterSending(std::size_t count) {
  // With 0, the next piece is cut to nothing and the accessory unplugs.
  perform([&] { device_->bytesUntilUnplug = count; });
}

void Accessory::sendGarbage(std::size_t count, unsigned seed, std::string_view protocol) {
  std::mt19937 random(seed);
  Bytes garbage(count);
  // The C++ standard fixes this generator's sequence, so a seed gives the same bytes on every
  // platform. The cast keeps the low 8 bits of each number.
  for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
  send(garbage, protocol);
}

void Accessory::endSession(std::string_view protocol) {
  perform([&] { device_->closeSession(device_->named(protocol)); });
}

void Accessory::failSession(std::string_view protocol) {
  perform([&] {
    // Must come before closeSession, which takes the channel out of the port.
    if (const auto channel = device_->port(protocol).channel) channel->fail(platform::ioError(ECONNRESET));
    device_->closeSession(device_->named(protocol));
  });
}

}  // namespace tessaro::sim

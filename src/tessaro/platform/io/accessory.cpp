/*
 * Keeps the table of attached accessories and gives out streams to them, with at most one live
 * session on each protocol of an accessory. A session starts from the opener that came with the
 * accessory, is wrapped so that a detachment can end it, and is noted in the table only weakly.
 * Attaching and detaching number each change and queue a notice for the main loop. One mutex
 * guards the table and both counters, and it is released before an opener or a session's callback
 * runs. Opening a serial device stands apart and only prepares a descriptor.
 */
#include "tessaro/platform/io/accessory.h"

#include <fcntl.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <list>
#include <map>
#include <mutex>

#include "tessaro/core/guarded.h"
#include "tessaro/core/weak_callback.h"
#include "tessaro/platform/io/descriptor_watch.h"

namespace tessaro::platform {
namespace {

constexpr std::string_view kConnected = "connected";
constexpr std::string_view kDisconnected = "disconnected";

/// The host's channel for one session, which also ends when the accessory is detached.
class SessionChannel final : public Channel {
 public:
  explicit SessionChannel(std::shared_ptr<Channel> inner) : inner_(std::move(inner)) {}

  // The callback is kept as well as passed on, because the inner channel knows nothing of a
  // detachment and `detach` has to announce it from here.
  void start(Task changed) override {
    changed_.set(changed);
    inner_->start(std::move(changed));
  }

  State state() override {
    // Read first: whatever was sent before the detachment then shows as readable.
    const bool detached = detached_;
    State state = inner_->state();
    if (detached) {
      state.writable = false;
      // The inner channel may still be up, so the end is worked out here. While bytes wait,
      // `ended` stays false; once they have been read it turns true, unless there is an error to
      // show instead.
      state.ended = !state.readable && !state.error;
    }
    return state;
  }

  Bytes read(std::size_t limit) override { return inner_->read(limit); }
  std::size_t write(ByteView bytes) override { return detached_ ? 0 : inner_->write(bytes); }

  void close() override {
    inner_->close();
    // Set last, so that the protocol counts as free only after the inner channel has been closed.
    closed_ = true;
  }

  bool isClosed() const { return closed_; }

  void detach() {
    // The flag goes up before the callback runs, so a `state()` call made from the callback
    // already sees the detachment.
    detached_ = true;
    if (const Task changed = changed_.get()) changed();
  }

 private:
  const std::shared_ptr<Channel> inner_;
  Guarded<Task> changed_;
  std::atomic<bool> detached_{false};
  std::atomic<bool> closed_{false};
};

/// The descriptors of one accessory. Sessions get copies, so that closing one does not hang up the line.
struct DeviceLines {
  std::vector<std::string> protocols;
  std::vector<FileDescriptor> descriptors;
  // Declared after the descriptors and so destroyed before them, which lets each watch unregister
  // while its descriptor is still open. A list, because a watch cannot be moved.
  std::list<DescriptorWatch> hangUpWatches;

  // The position of the protocol picks the descriptor: with protocols "a" and "b", "b" uses
  // `descriptors[1]`. The protocol must be in the list, which `openSession` checks before it calls
  // the opener. A failed duplication gives a null channel, which counts as a refusal.
  std::shared_ptr<Channel> open(const std::string& protocol) const {
    const auto index = static_cast<std::size_t>(std::ranges::find(protocols, protocol) - protocols.begin());
    FileDescriptor copy(fcntl(descriptors[index].number(), F_DUPFD_CLOEXEC, 0));
    return copy ? makeDescriptorChannel(std::move(copy)) : nullptr;
  }
};

// What a notice carries. The number tells an observer whether the change came before or after it
// subscribed.
struct Change {
  Accessory accessory;
  std::uint64_t number;
};

// Termios speeds are codes and not the rates themselves, so a rate has to be looked up. One that
// is not in the table is refused with `EINVAL`.
struct BaudRate {
  int bitsPerSecond;
  speed_t speed;
};
constexpr std::array<BaudRate, 11> kBaudRates{{{1200, B1200},
                                               {2400, B2400},
                                               {4800, B4800},
                                               {9600, B9600},
                                               {19200, B19200},
                                               {38400, B38400},
                                               {57600, B57600},
                                               {115200, B115200},
                                               {230400, B230400},
                                               {460800, B460800},
                                               {921600, B921600}}};

}  // namespace

// Shared, so that queued notices and hang-up watches can refer to it weakly instead of keeping it
// alive.
struct AccessoryManager::State : std::enable_shared_from_this<State> {
  struct Entry {
    Accessory accessory;
    ChannelOpener opener;
    // Weak, so that the table does not hold a session after its streams have let go of it. A stale
    // entry is overwritten by the next session on the protocol.
    std::map<std::string, std::weak_ptr<SessionChannel>, std::less<>> sessions;

    bool hasSession(std::string_view protocol) const {
      const auto found = sessions.find(protocol);
      const auto session = found == sessions.end() ? nullptr : found->second.lock();
      return session && !session->isClosed();
    }
  };

  /// The entry, if a session on the protocol can be opened now. Needs the lock.
  Entry* availableEntry(const Accessory& accessory, std::string_view protocol) {
    const auto found = entries.find(accessory.connectionID);
    if (found == entries.end()) return nullptr;
    Entry& entry = found->second;
    return entry.accessory.offers(protocol) && !entry.hasSession(protocol) ? &entry : nullptr;
  }

  /// Needs the lock, which keeps the notices in the order of the changes.
  void announce(std::string_view name, const Accessory& accessory) {
    const Change change{accessory, ++changes};
    RunLoop::main().post(
        weakCallback(weak_from_this(), [name, change](State& state) { state.notices.post(name, change); }));
  }

  Subscription observe(std::string_view name, Observer observer) {
    // Reading the counter and registering are one step under the lock. A change made between the
    // two could otherwise be delivered before the observer was there to hear it.
    const std::lock_guard lock(mutex);
    // If change 5 is still queued when an observer subscribes, `since` is 5, so that notice is
    // skipped and change 6 is the first one delivered.
    return notices.observe(name, [since = changes, observer = std::move(observer)](const Notification& notice) {
      const auto& change = std::any_cast<const Change&>(notice.object);
      if (change.number > since) observer(change.accessory);
    });
  }

  void detach(std::uint32_t connectionID) {
    std::unique_lock lock(mutex);
    // Takes the whole entry out, so that its opener, with any descriptors and watches it owns, is
    // destroyed after the lock is released. A second detachment finds nothing and stops here.
    const auto removed = entries.extract(connectionID);
    if (!removed) return;
    announce(kDisconnected, removed.mapped().accessory);
    // The callbacks of the channels may call the manager again, which would deadlock if the lock
    // were still held.
    lock.unlock();
    for (const auto& [protocol, session] : removed.mapped().sessions) {
      if (const auto channel = session.lock()) channel->detach();
    }
  }

  std::mutex mutex;
  /// By connection id, which is also the order of attachment.
  std::map<std::uint32_t, Entry> entries;
  std::uint32_t lastConnectionID = 0;
  std::uint64_t changes = 0;
  NotificationCenter notices;
  Guarded<std::shared_ptr<AccessoryPicker>> picker;
};

bool Accessory::offers(std::string_view protocol) const {
  return std::ranges::find(protocolStrings, protocol) != protocolStrings.end();
}

AccessoryManager::AccessoryManager() : state_(std::make_shared<State>()) {}

AccessoryManager& AccessoryManager::sharedInstance() {
  // Never destroyed, so code that still runs while the process exits can use it.
  static auto& instance = *new AccessoryManager;
  return instance;
}

std::vector<Accessory> AccessoryManager::connectedAccessories() const {
  const std::lock_guard lock(state_->mutex);
  std::vector<Accessory> accessories;
  for (const auto& [connectionID, entry] : state_->entries) accessories.push_back(entry.accessory);
  return accessories;
}

bool AccessoryManager::isConnected(const Accessory& accessory) const {
  const std::lock_guard lock(state_->mutex);
  // Only the id counts, so a copy from before a detachment does not match the same device attached
  // again.
  return state_->entries.contains(accessory.connectionID);
}

Subscription AccessoryManager::observeConnect(Observer observer) {
  return state_->observe(kConnected, std::move(observer));
}

Subscription AccessoryManager::observeDisconnect(Observer observer) {
  return state_->observe(kDisconnected, std::move(observer));
}

std::optional<StreamPair> AccessoryManager::openSession(const Accessory& accessory, std::string_view protocol) {
  std::unique_lock lock(state_->mutex);
  auto* entry = state_->availableEntry(accessory, protocol);
  if (!entry) return std::nullopt;
  // A copy, because the entry may be removed while the opener runs without the lock.
  const ChannelOpener opener = entry->opener;
  lock.unlock();

  auto channel = opener(std::string(protocol));
  if (!channel) return std::nullopt;
  const auto session = std::make_shared<SessionChannel>(std::move(channel));

  lock.lock();
  // Checked again, since the accessory may have gone, or another thread may have taken the
  // protocol, while the opener ran. Of two threads that race for one protocol, the second to get
  // here closes its new channel and returns nothing.
  entry = state_->availableEntry(accessory, protocol);
  if (entry) entry->sessions[std::string(protocol)] = session;
  lock.unlock();
  // With the lock released the pointer serves only as a yes or no, since the entry may already be
  // gone.
  if (entry) return makeStreams(session);
  session->close();
  return std::nullopt;
}

bool AccessoryManager::showPicker(AccessoryPicker::NameFilter filter, AccessoryPicker::Completion completion) {
  const auto picker = state_->picker.get();
  if (!picker) return false;
  picker->show(std::move(filter), [completion = std::move(completion)](Result<> outcome) {
    if (completion) RunLoop::main().post([completion, outcome = std::move(outcome)] { completion(outcome); });
  });
  return true;
}

Accessory AccessoryManager::attach(Accessory accessory, ChannelOpener opener) {
  const std::lock_guard lock(state_->mutex);
  // Ids start at 1, so an accessory that was never attached, with id 0, matches no entry. An id
  // passed in by the caller is overwritten.
  accessory.connectionID = ++state_->lastConnectionID;
  state_->entries.emplace(accessory.connectionID, State::Entry{accessory, std::move(opener)});
  state_->announce(kConnected, accessory);
  return accessory;
}

Accessory AccessoryManager::attachDescriptors(Accessory accessory, std::vector<FileDescriptor> descriptors) {
  if (descriptors.size() != accessory.protocolStrings.size()) {
    throw Exception("InvalidArgument", "An accessory needs one descriptor for each of its protocols.");
  }
  const auto lines = std::make_shared<DeviceLines>(DeviceLines{accessory.protocolStrings, std::move(descriptors)});
  // The opener owns the lines, so descriptors and watches last as long as the entry. Attaching
  // comes before watching because the watches need the new id.
  accessory = attach(std::move(accessory), [lines](const std::string& protocol) { return lines->open(protocol); });
  const auto hungUp = [id = accessory.connectionID](State& state) { state.detach(id); };
  for (const auto& descriptor : lines->descriptors) {
    // Asks for neither input nor output, so waiting data does not fire the watch but a hang-up or
    // an error does.
    lines->hangUpWatches.emplace_back(descriptor.number(), weakCallback(state_->weak_from_this(), hungUp)).arm({});
  }
  return accessory;
}

void AccessoryManager::detach(const Accessory& accessory) { state_->detach(accessory.connectionID); }

void AccessoryManager::setPicker(std::shared_ptr<AccessoryPicker> picker) { state_->picker.set(std::move(picker)); }

Result<FileDescriptor> openSerialDevice(const std::filesystem::path& path, int baudRate) {
  const auto rate = std::ranges::find(kBaudRates, baudRate, &BaudRate::bitsPerSecond);
  if (rate == kBaudRates.end()) return fail(ioError(EINVAL));
  // `O_NOCTTY` keeps the device from becoming the controlling terminal, and `O_NONBLOCK` keeps the
  // opening from waiting for a carrier.
  FileDescriptor device(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  termios settings{};
  // When opening fails, `tcgetattr` is not called, so `errno` still holds the reason. A path that
  // is no terminal fails in `tcgetattr`.
  if (!device || tcgetattr(device.number(), &settings) != 0) return fail(ioError(errno));
  cfmakeraw(&settings);
  cfsetspeed(&settings, rate->speed);
  // `cfmakeraw` sets eight data bits without parity and clears `IXON`, but leaves these flags as
  // it found them. `CLOCAL` then ignores the modem control lines, and `CREAD` enables receiving.
  settings.c_iflag &= ~static_cast<tcflag_t>(IXOFF);
  settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB);
  settings.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(device.number(), TCSANOW, &settings) != 0) return fail(ioError(errno));
  return device;
}

}  // namespace tessaro::platform

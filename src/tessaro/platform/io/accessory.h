// Card readers and terminals that are attached to the machine, and sessions with them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/error.h"
#include "tessaro/platform/device/notification_center.h"
#include "tessaro/platform/io/stream.h"

namespace tessaro::platform {

struct Accessory {
  std::string name;
  std::string manufacturer;
  std::string modelNumber;
  std::string serialNumber;
  std::string firmwareRevision;
  std::string hardwareRevision;
  /// Each names an independent byte channel.
  std::vector<std::string> protocolStrings;
  /// Given by the manager: never 0, and new each time an accessory is attached.
  std::uint32_t connectionID = 0;

  bool offers(std::string_view protocol) const;
  bool operator==(const Accessory&) const = default;
};

/// The host's dialogue for pairing with a Bluetooth accessory.
class AccessoryPicker {
 public:
  using NameFilter = std::function<bool(std::string_view name)>;
  using Completion = std::function<void(Result<>)>;

  virtual ~AccessoryPicker() = default;
  /// Offers the accessories whose names pass the filter, attaches the chosen one, then calls the completion once,
  /// on any thread.
  virtual void show(NameFilter filter, Completion completion) = 0;
};

/// The list of attached accessories. Any thread may use it.
class AccessoryManager {
 public:
  using Observer = std::function<void(const Accessory&)>;
  /// Gives the link for a new session, or a null pointer to refuse it. Called on the thread that asks, with no lock.
  using ChannelOpener = std::function<std::shared_ptr<Channel>(const std::string& protocol)>;

  AccessoryManager();
  static AccessoryManager& sharedInstance();

  /// In the order in which they were attached.
  std::vector<Accessory> connectedAccessories() const;
  bool isConnected(const Accessory& accessory) const;

  /// The observer is called on the main loop, after the list has changed, for changes made since it subscribed.
  Subscription observeConnect(Observer observer);
  Subscription observeDisconnect(Observer observer);

  /// Unopened streams. Nothing if the accessory is gone, does not offer the protocol, refuses, or already has a
  /// session on it. A session lasts until both of its streams are closed or destroyed.
  std::optional<StreamPair> openSession(const Accessory& accessory, std::string_view protocol);

  /// False, without calling the completion, if the host has supplied no picker. The completion runs on the main loop.
  bool showPicker(AccessoryPicker::NameFilter filter, AccessoryPicker::Completion completion);

  // For the host.

  /// Gives back the accessory with its connection id.
  Accessory attach(Accessory accessory, ChannelOpener opener);
  /// One descriptor for each of the accessory's protocol strings, in their order; any other number is a misuse.
  /// When one of them hangs up, the accessory is detached.
  Accessory attachDescriptors(Accessory accessory, std::vector<FileDescriptor> descriptors);
  /// The streams of its sessions end once they have been read empty. Detaching twice does nothing.
  void detach(const Accessory& accessory);
  void setPicker(std::shared_ptr<AccessoryPicker> picker);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// Opens a serial device for raw bytes, with eight data bits, no parity and no flow control.
[[nodiscard]] Result<FileDescriptor> openSerialDevice(const std::filesystem::path& path, int baudRate = 115200);

}  // namespace tessaro::platform

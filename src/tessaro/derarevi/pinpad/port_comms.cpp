/*
 * Turns an accessory's event-driven streams into blocking reads and writes. open() finds the
 * accessory by name and schedules its streams on a shared loop thread, where handle() moves
 * arriving bytes into a buffer that read() empties. The mutex guards the streams, the buffer and
 * the two flags, and the condition wakes a reader when bytes arrive, the port closes or an
 * interruption is set. Closing is final: the closed flag is never taken back.
 */
#include "tessaro/derarevi/pinpad/port_comms.h"

#include <algorithm>
#include <utility>

#include "tessaro/core/weak_callback.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/model/payment_settings.h"
#include "tessaro/derarevi/model/pin_pad_names.h"
#include "tessaro/derarevi/model/utils.h"
#include "tessaro/derarevi/pinpad/time_limits.h"
#include "tessaro/platform/io/accessory.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::derarevi {

namespace {

using platform::StreamEvent;

/// Nobody reads between transactions, and a pad may talk all the same.
constexpr std::size_t kMostUnreadBytes = 0x20000;

// One thread serves all ports. It is created on first use and never destroyed, so no port can
// outlive its loop at program exit.
const platform::RunLoop& streamLoop() {
  static auto& thread = *new platform::LoopThread("DeraRevi PIN pad streams");
  return thread.loop();
}

struct Device {
  std::string name;
  std::string protocol;
  platform::Accessory accessory;
};

std::vector<Device> supportedDevices() {
  const auto protocols = paymentSettings().get().accessoryProtocols;
  std::vector<Device> devices;
  for (const auto& accessory : platform::AccessoryManager::sharedInstance().connectedAccessories()) {
    // The order of the settings decides, not the accessory's: with A, B in the settings and B, A
    // on the accessory, A is chosen.
    const auto protocol = std::ranges::find_first_of(protocols, accessory.protocolStrings);
    if (protocol == protocols.end()) continue;
    const bool isThyron = PinPadUtils::isThyronPinPad(accessory.name);
    devices.push_back(
        {isThyron ? Utils::getStringWithSpacesStripped(accessory.name) : accessory.name, *protocol, accessory});
  }
  return devices;
}

}  // namespace

std::map<std::string, std::string> CEMBluetoothPortComms::getSupportedDevices() {
  std::map<std::string, std::string> protocols;
  for (const Device& device : supportedDevices()) protocols.emplace(device.name, device.protocol);
  return protocols;
}

Result<std::string> CEMBluetoothPortComms::open(std::string_view name, platform::Task lost) {
  const auto devices = supportedDevices();
  const auto device = std::ranges::find(devices, name, &Device::name);
  if (device == devices.end()) return failWith(LibraryError::pinPadNotConnected);
  const auto session = platform::AccessoryManager::sharedInstance().openSession(device->accessory, device->protocol);
  if (!session) return failWith(LibraryError::pinPadNotConnected);
  {
    const std::lock_guard lock(mutex_);
    // A close() that came before or during openSession() found no streams to close, so this check
    // keeps the port from opening after it. The streams and the callback are stored before
    // scheduling because handle() uses both.
    if (closed_) return failWith(LibraryError::pinPadNotConnected);
    streams_ = *session;
    lost_ = std::move(lost);
  }
  session->schedule(streamLoop(), weakCallback(weak_from_this(), [](auto& port, platform::Stream&, StreamEvent event) {
                      port.handle(event);
                    }));
  session->open();
  return device->accessory.modelNumber;
}

bool CEMBluetoothPortComms::close() {
  platform::StreamPair streams;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    // Taking the streams out under the lock lets just one caller find them. If the owner closes
    // first, handle() gets false from its own close() and does not report the link as lost.
    streams = std::exchange(streams_, {});
  }
  streams.close();
  changed_.notifyAll();
  return streams.input != nullptr;
}

bool CEMBluetoothPortComms::isOpen() const { return streams().input != nullptr; }

platform::StreamPair CEMBluetoothPortComms::streams() const {
  const std::lock_guard lock(mutex_);
  return streams_;
}

void CEMBluetoothPortComms::handle(StreamEvent event) {
  if (event == StreamEvent::endEncountered || event == StreamEvent::errorOccurred) {
    if (close()) lost_();
    return;
  }
  const auto input = streams().input;
  if (event != StreamEvent::hasBytesAvailable || !input) return;
  const Bytes bytes = input->read(kMostUnreadBytes).value_or(Bytes{});
  {
    const std::lock_guard lock(mutex_);
    // The limit is tested before appending, so the buffer may end up above it. Once it is reached,
    // further bytes are still taken from the stream but dropped.
    if (input_.size() < kMostUnreadBytes) append(input_, bytes);
  }
  changed_.notifyAll();
}

Result<> CEMBluetoothPortComms::write(ByteView bytes) {
  const auto output = streams().output;
  // One deadline covers the whole write, however many pieces the stream takes: if 100 bytes go out
  // as 60 and 40, both share the 10 seconds.
  const auto deadline = platform::deadlineAfter(kCommandTimeLimit);
  while (!bytes.empty()) {
    if (!output || !output->waitForSpace(deadline - platform::now())) return failWith(LibraryError::pinPadNotConnected);
    const auto taken = output->write(bytes);
    if (!taken) return failWith(LibraryError::pinPadNotConnected);
    bytes = bytes.subspan(*taken);
  }
  return {};
}

Result<Bytes> CEMBluetoothPortComms::read(platform::Instant deadline) {
  std::unique_lock lock(mutex_);
  // A pad that never stops talking must not keep its reader for ever.
  if (platform::now() > deadline) return Bytes{};
  changed_.waitUntil(lock, deadline, [this] { return !input_.empty() || closed_ || interrupted_; });
  // An interruption wins over waiting bytes and leaves them in the buffer. A closed port first
  // hands out what it still holds and fails on the next call; a time-out falls through and returns
  // empty bytes.
  if (interrupted_) return failWith(LibraryError::transactionTerminated);
  if (input_.empty() && closed_) return failWith(LibraryError::pinPadNotConnected);
  return std::exchange(input_, {});
}

void CEMBluetoothPortComms::discardInput() {
  const std::lock_guard lock(mutex_);
  input_.clear();
}

void CEMBluetoothPortComms::setInterrupted(bool interrupted) {
  {
    const std::lock_guard lock(mutex_);
    interrupted_ = interrupted;
  }
  changed_.notifyAll();
}

}  // namespace tessaro::derarevi

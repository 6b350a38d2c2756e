/*
 * Moves plain bytes between a channel's streams and its delegate. A direct send makes one write on
 * the caller's thread, while an asynchronous send appends an item to a list and starts a drain.
 * Stream events for free space start the same drain, and flags under the list's lock keep it to
 * one thread at a time. Incoming bytes are read only if the delegate can receive them.
 * ICTransaction can pass its stream events to another target, which then takes the place of this
 * reading and draining.
 */
#include "tessaro/ikor/link/raw_channel.h"

#include "tessaro/ikor/link/threads.h"
#include "tessaro/ikor/peer_names.h"

namespace tessaro::ikor {
namespace {

using platform::StreamEvent;

constexpr std::string_view kOwner = "ICIKORDeviceExtension";

}  // namespace

ICIKORDeviceExtension::ICIKORDeviceExtension(std::string_view className, std::string_view protocol)
    : ICIKORDevice(className, protocol, Connects::byItself) {}

std::shared_ptr<ICIKORDeviceExtension> ICIKORDeviceExtension::initWithProtocolString(std::string_view protocol) {
  return start(new ICIKORDeviceExtension(kOwner, protocol));
}

std::shared_ptr<ICIKORDeviceExtension> ICIKORDeviceExtension::initWithStreamIn(
    std::shared_ptr<platform::InputStream> streamIn, std::shared_ptr<platform::OutputStream> streamOut) {
  return start(new ICIKORDeviceExtension(kOwner, {}), Streams{{std::move(streamIn), std::move(streamOut)}});
}

std::shared_ptr<platform::OutputStream> ICIKORDeviceExtension::streamFor(std::string_view operation, bool hasData) {
  // Only missing data is refused; a buffer that is present but empty passes. A null result means
  // that the refusal has been logged.
  if (!hasData) {
    Log(*this, kOwner, operation).warn("%s Operation Failed: Empty Data Buffer [Protocol: {}]", protocolName());
    return nullptr;
  }
  auto output = outStream();
  if (!output) Log(*this, kOwner, operation).error("%s Operation Failed: Channel {} Not Available", protocolName());
  return output;
}

std::optional<ByteView> ICIKORDeviceExtension::bytesOf(std::string_view operation,
                                                       std::optional<std::string_view> text) {
  if (text) return asBytes(*text);
  Log(*this, kOwner, operation).warn("%s Operation Failed: Empty String [Protocol: {}]", protocolName());
  return std::nullopt;
}

int ICIKORDeviceExtension::SendData(std::optional<ByteView> data) {
  const auto output = streamFor("SendData:", data.has_value());
  // A stream without room gives 0 at once instead of being written to. A refused operation gives 0
  // as well, so only -1 tells of a failed write.
  return output && output->hasSpaceAvailable() ? writeOnce(*output, *data) : 0;
}

int ICIKORDeviceExtension::SendString(std::optional<std::string_view> text) {
  const auto data = bytesOf("SendString:", text);
  return data ? SendData(data) : 0;
}

bool ICIKORDeviceExtension::SendDataAsync(std::optional<ByteView> data) {
  const auto output = streamFor("SendDataAsync:", data.has_value());
  if (!output) return false;
  sendList_.with([&](SendList& list) { list.items.push_back({toBytes(*data), output}); });
  // Starts the drain from here, since the stream may have had room all along and need not announce
  // it again. The call is virtual: while ICTransaction forwards its events, the target gets this
  // one and the item stays in the list.
  stream(*output, StreamEvent::hasSpaceAvailable);
  return true;
}

bool ICIKORDeviceExtension::SendStringAsync(std::optional<std::string_view> text) {
  const auto data = bytesOf("SendStringAsync:", text);
  return data && SendDataAsync(data);
}

int ICIKORDeviceExtension::writeOnce(platform::OutputStream& output, ByteView data) {
  const auto written = output.write(data);
  if (!written) return -1;
  if (*written > 0) logSerialData(data.first(*written), false);
  return static_cast<int>(*written);
}

void ICIKORDeviceExtension::stream(platform::Stream&, StreamEvent event) {
  if (event == StreamEvent::hasSpaceAvailable) drainSendList();
  if (event == StreamEvent::hasBytesAvailable) deliverReceivedBytes();
}

void ICIKORDeviceExtension::drainSendList() {
  const bool isBusy = sendList_.with([](SendList& list) {
    // The request for a round is noted even when another thread is draining. That thread may
    // already have found the list empty, and would otherwise miss an item appended just after. A
    // delegate that sends again from within the drain is served in the same way.
    list.needsAnotherRound = true;
    return std::exchange(list.isDraining, true);
  });
  if (isBusy) return;
  // The first round finds the request set, clears it and keeps isDraining true. If no request has
  // come by the next check, isDraining becomes false in the same locked step, so a later caller
  // starts a drain of its own.
  const auto beginRound = [](SendList& list) { return list.isDraining = std::exchange(list.needsAnotherRound, false); };
  while (sendList_.with(beginRound)) sendWhatFits();
}

void ICIKORDeviceExtension::sendWhatFits() {
  // Only the draining thread removes items, and appending to a deque moves none, so the head needs no lock.
  const auto head = [](SendList& list) { return list.items.empty() ? nullptr : &list.items.front(); };
  while (Item* item = sendList_.with(head)) {
    const Progress progress = write(*item);
    // The item stays at the head with its count of written bytes, and the next drain resumes
    // there.
    if (progress == Progress::waitsForSpace) return;
    // The data is moved out before the item is removed, because the delegate still needs it
    // afterwards.
    const Bytes data = std::move(item->data);
    sendList_.with([](SendList& list) { list.items.pop_front(); });
    ++itemsSent_;
    // Dropped and empty items are counted but not reported to the delegate.
    if (progress == Progress::dropped || data.empty()) continue;
    tellDelegate<ICIKORDeviceExtensionDelegate>(
        [&](auto& listener) { listener.didSendData(data, static_cast<std::uint32_t>(data.size()), *this); });
  }
}

ICIKORDeviceExtension::Progress ICIKORDeviceExtension::write(Item& item) {
  const auto output = item.stream.lock();
  // The item holds the stream of its own connection, so after a reconnection it is dropped rather
  // than sent to the new one.
  if (!output || !output->isOpen()) return Progress::dropped;
  // An item may pass through here several times while it waits for room, but it is announced once.
  if (!std::exchange(item.isAnnounced, true)) {
    tellDelegate<ICIKORDeviceExtensionDelegate>([this](auto& listener) { listener.willSendData(*this); });
  }
  while (item.written < item.data.size()) {
    if (!output->hasSpaceAvailable()) return Progress::waitsForSpace;
    const int count = writeOnce(*output, ByteView(item.data).subspan(item.written));
    // A write that takes nothing is treated as lack of room, and a failed one drops the item. If
    // 1000 of 3000 bytes have gone out, a later drain goes on with the other 2000.
    if (count <= 0) return count < 0 ? Progress::dropped : Progress::waitsForSpace;
    item.written += static_cast<std::size_t>(count);
  }
  return Progress::written;
}

void ICIKORDeviceExtension::deliverReceivedBytes() {
  const auto receiver = delegate<RawDataReceiver>();
  const auto input = inStream();
  if (!receiver || !input) return;
  tellDelegate<ICIKORDeviceExtensionDelegate>([this](auto& listener) { listener.willReceiveData(*this); });

  // Read once, so that a change of the size during the loop cannot affect this delivery.
  const std::size_t limit = receiveBufferSize_;
  Bytes data;
  while (data.size() < limit) {
    const auto bytes = input->read(limit - data.size());
    // Ends the delivery, not the channel. With a limit of 1024, reads of 600 and 424 bytes fill it
    // and later bytes wait for another delivery. The receiver is called even if the first read
    // gave nothing, so it must accept empty data.
    if (!bytes || bytes->empty()) break;
    append(data, *bytes);
  }
  ++deliveries_;
  logSerialData(data, true);
  receiver->didReceiveData(data, *this);
}

ICTransaction::ICTransaction() : ICIKORDeviceExtension("ICTransaction", kTransactionProtocol) {}

std::shared_ptr<ICTransaction> ICTransaction::sharedChannel() { return sharedInstanceOf<ICTransaction>(); }
std::shared_ptr<ICTransaction> ICTransaction::init() { return start(new ICTransaction); }

std::shared_ptr<ICTransaction> ICTransaction::initWithStreamIn(std::shared_ptr<platform::InputStream> streamIn,
                                                               std::shared_ptr<platform::OutputStream> streamOut) {
  return start(new ICTransaction, Streams{{std::move(streamIn), std::move(streamOut)}});
}

void ICTransaction::forwardStreamEvents(bool forward, std::weak_ptr<StreamDelegate> to) {
  enter("forwardStreamEvents:to:");
  // Set before the check below is posted, so that waiting bytes are announced to the new reader.
  // When forwarding ends, the given target is ignored and the channel reads again.
  streamEventDelegate_.set(forward ? std::move(to) : std::weak_ptr<StreamDelegate>{});
  // A stream does not announce bytes again that nobody has read, and their new reader would never hear of them.
  communicationRunLoop().post(whileAlive([this] {
    const auto input = inStream();
    if (input && input->hasBytesAvailable()) stream(*input, StreamEvent::hasBytesAvailable);
  }));
}

void ICTransaction::stream(platform::Stream& stream, StreamEvent event) {
  // The target is held for the length of the call. Once it has gone, the channel handles its
  // events itself again.
  if (const auto target = streamEventDelegate()) return target->stream(stream, event);
  ICIKORDeviceExtension::stream(stream, event);
}

ICSPP::ICSPP() : ICIKORDeviceExtension("ICSPP", kSppProtocol) {}

std::shared_ptr<ICSPP> ICSPP::sharedChannel() { return sharedInstanceOf<ICSPP>(); }
std::shared_ptr<ICSPP> ICSPP::init() { return start(new ICSPP); }

}  // namespace tessaro::ikor

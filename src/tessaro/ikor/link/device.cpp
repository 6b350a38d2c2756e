/*
 * Runs the life of a channel: it finds a terminal, opens a session, puts the streams on the
 * communication run loop, and passes what they receive to the messenger. Accessory notices drive
 * reconnecting and closing, and the delegate hears of both. The guarded stream set is the shared
 * state that decides whether the channel is open: it is filled only after opening succeeds and
 * emptied before closing begins. Callbacks hold the channel weakly, so `initialize` has to run
 * once a shared pointer owns the object.
 */
#include "tessaro/ikor/link/device.h"

#include "tessaro/core/weak_callback.h"
#include "tessaro/ikor/link/threads.h"

namespace tessaro::ikor {
namespace {

using platform::StreamEvent;

constexpr std::string_view kOwner = "ICIKORDevice";
constexpr std::string_view kManualStreamsName = "StreamsWereSetManually";
constexpr std::size_t kReadSize = 1024;

// Both directions must exist and be open; a pair with only one half counts as closed.
bool isOpen(const platform::StreamPair& pair) {
  return pair.input && pair.output && pair.input->isOpen() && pair.output->isOpen();
}

}  // namespace

ICIKORDevice::ICIKORDevice(std::string_view className, std::string_view protocolName, Connects connects)
    : className_(className), protocolName_(protocolName), connects_(connects) {}

ICIKORDevice::~ICIKORDevice() {
  // Nothing else can reach the channel any more, so this need not wait for the communication thread.
  const Streams streams = streams_.get();
  streams.primary.close();
  streams.secondary.close();
  // The input is null if the channel never opened or was already cleaned up, so the line is
  // written only when this destructor did the closing.
  if (streams.primary.input) Log(consoleSink(), kOwner, "_cleanUpStreams").trace("%s Channel {} closed", className_);
}

// Needs an owning shared pointer, as `weak_from_this` would otherwise be empty and the callbacks
// would never run. Being called after construction, it also reaches the derived class's
// `cleanUpCachedData`.
void ICIKORDevice::initialize(const std::optional<Streams>& streams) {
  if (streams) protocolName_ = kManualStreamsName;
  ICSerialWriteDataThread::sharedSerialWriteDataThread();
  const platform::RunLoop loop = communicationRunLoop();
  cleanUpCachedData();

  auto& manager = platform::AccessoryManager::sharedInstance();
  // Observing starts before the first attempt, so a terminal that arrives in between is still
  // noticed. A surplus attempt does no harm, since `tryConnect` stops at an open session.
  connectNotices_ = manager.observeConnect(
      weakCallback(weak_from_this(), [](ICIKORDevice& channel, const auto&) { channel.onAccessoryConnect(); }));
  disconnectNotices_ = manager.observeDisconnect(
      weakCallback(weak_from_this(), [](ICIKORDevice& channel, const auto&) { channel.onAccessoryDisconnect(); }));

  if (streams) {
    // Waiting keeps the captured references valid. The result is dropped: a channel whose streams
    // fail to open still exists, but has no streams.
    loop.postAndWait([&] { openStreams(*streams); });
  } else if (connects_ == Connects::byItself) {
    loop.postAndWait([this] { tryConnect(std::nullopt); });
  }
}

bool ICIKORDevice::isAvailable() const { return hasStreams(); }

void ICIKORDevice::logEntry(const std::string& text, Severity severity) {
  if (const auto listener = delegate()) listener->logEntry(text, severity);
}

// Counts before looking for a listener, so the totals grow even when nobody listens.
void ICIKORDevice::logSerialData(ByteView data, bool incomming) {
  (incomming ? bytesReceived_ : bytesSent_) += data.size();
  if (const auto listener = delegate()) listener->logSerialData(data, incomming);
}

// Without a delegate, the base `logEntry` drops the line, hence the second write to the console.
void ICIKORDevice::announce(const Log& log, Severity severity, std::string_view format, std::string_view name) const {
  log.write(severity, format, name);
  if (!delegate()) log.onConsole().write(severity, format, name);
}

// Tasks passed in capture a plain `this`, which is valid only because this wrapper holds the
// channel while they run.
platform::Task ICIKORDevice::whileAlive(platform::Task task) {
  return weakCallback(weak_from_this(), [task = std::move(task)](ICIKORDevice&) { task(); });
}

void ICIKORDevice::postToMain(platform::Task task) { platform::RunLoop::main().post(whileAlive(std::move(task))); }

bool ICIKORDevice::tryConnectOnComThread(const SerialNumber& serialNumber) {
  bool isConnected = false;
  communicationRunLoop().postAndWait([&] {
    isConnected = tryConnect(serialNumber);
    // The second try looks up the terminal and opens a session afresh.
    if (!isConnected) isConnected = tryConnect(serialNumber);
  });
  return isConnected;
}

// An open session counts as success whatever serial number is asked for. Finding no terminal is
// not reported as an error.
bool ICIKORDevice::tryConnect(const SerialNumber& serialNumber) {
  const Log log = Log::enter(*this, kOwner, "_tryConnect:");
  if (hasStreams()) return true;
  const auto terminal = getInvelcorCradle(serialNumber);
  if (!terminal) return false;

  const auto session = platform::AccessoryManager::sharedInstance().openSession(*terminal, protocolName_);
  if (!session) {
    announce(log, Severity::trace, "%s Failed to open channel  {}", protocolName_);
    return false;
  }
  // Stored before the streams are published; otherwise `hasLostTerminal` could see an open channel
  // and still compare the previous session's accessory.
  terminal_.set(terminal);
  if (!openStreams({.primary = *session})) {
    announce(log, Severity::error, "%s Can not open channel {}", protocolName_);
    return false;
  }
  log.trace("%s Channel {} has been opened successfully", protocolName_);
  return true;
}

// All or nothing: the streams are published only if every wanted pair is open, and otherwise both
// pairs are closed again.
bool ICIKORDevice::openStreams(const Streams& streams) {
  for (const platform::StreamPair& pair : {streams.primary, streams.secondary}) {
    pair.schedule(communicationRunLoop(), weakCallback(weak_from_this(), &ICIKORDevice::stream));
    pair.open();
  }
  // One half is enough to make the secondary pair wanted, so a pair with an input but no output
  // fails the whole opening.
  const bool hasSecondary = streams.secondary.input || streams.secondary.output;
  if (isOpen(streams.primary) && (!hasSecondary || isOpen(streams.secondary))) {
    streams_.set(streams);
    return true;
  }
  streams.primary.close();
  streams.secondary.close();
  return false;
}

// `stream` also calls this on the communication thread itself, so it relies on `postAndWait` not
// blocking when called from its own loop.
void ICIKORDevice::cleanUpStreams() {
  communicationRunLoop().postAndWait([this] {
    // Taking the streams out in one step lets only one caller close them; a later one finds no
    // input and returns.
    const Streams streams = streams_.exchange({});
    if (!streams.primary.input) return;
    streams.primary.close();
    streams.secondary.close();
    // Comes after the streams are taken out, so a caller whose wait ends here already finds the
    // channel closed.
    messenger_.connectionDidClose();
    announce(Log(*this, kOwner, "_cleanUpStreams"), Severity::trace, "%s Channel {} closed", className_);
  });
}

void ICIKORDevice::cleanUpCachedData() { Log(*this, kOwner, "_cleanUpCachedData").debug("%s "); }

// Notices come for any accessory, so it first checks that a wanted terminal is there and the
// channel is still closed. Connecting is posted without waiting, which keeps the main thread free.
void ICIKORDevice::onAccessoryConnect() {
  if (!Terminals::isAvailable() || isAvailable()) return;
  if (connects_ == Connects::whenOpened) {
    enter("onAccessoryConnect:");
    return tellDelegate([this](ICIKORDeviceDelegate& listener) { listener.accessoryDidConnect(*this); });
  }
  // This format has no leading "%s", so no name is put in front; the text spells out both the
  // channel's class and this base.
  log("onAccessoryConnect:").debug("[{}]-[{} onAccessoryConnect:]", className_, kOwner);
  cleanUpCachedData();
  communicationRunLoop().post(whileAlive([this] { tryConnectAndNotifyDelegate(); }));
}

// `tryConnect` also returns true for a session that is already open, so without the first test the
// delegate would be told twice.
void ICIKORDevice::tryConnectAndNotifyDelegate() {
  // Two accessories that arrive together queue two attempts, but make one connection.
  if (hasStreams() || !tryConnect(std::nullopt)) return;
  postToDelegate([this](ICIKORDeviceDelegate& listener) { listener.accessoryDidConnect(*this); });
  if (delegate()) return;
  Log(consoleSink(), kOwner, "_tryConnectAndNotifyDelegate:")
      .trace("%s Channel {} has been opened successfully", protocolName_);
}

// With streams that were set by hand no accessory is stored, so only the terminal's availability
// counts.
bool ICIKORDevice::hasLostTerminal() const {
  const auto terminal = terminal_.get();
  const bool wasReplaced =
      hasStreams() && terminal && !platform::AccessoryManager::sharedInstance().isConnected(*terminal);
  return wasReplaced || !Terminals::isAvailable();
}

// Closes first, so the delegate finds the channel closed when told. A channel that was not open
// reports the loss too.
void ICIKORDevice::onAccessoryDisconnect() {
  if (!hasLostTerminal()) return;
  if (hasStreams()) {
    cleanUpStreams();
    cleanUpCachedData();
  }
  tellDelegate([this](ICIKORDeviceDelegate& listener) { listener.accessoryDidDisconnect(*this); });
}

void ICIKORDevice::stream(platform::Stream& stream, StreamEvent event) {
  const Log log(*this, kOwner, "stream:handleEvent:");
  switch (event) {
    case StreamEvent::hasBytesAvailable:
      readFrom(stream);
      break;
    case StreamEvent::openCompleted:
      if (&stream == secondaryInputStream().get()) log.onConsole().debug("%s Secondary Input Stream is Open");
      if (&stream == secondaryOutputStream().get()) log.onConsole().debug("%s Secondary Output Stream is Open");
      break;
    case StreamEvent::errorOccurred:
      log.error("%s NSStreamEventErrorOccurred Error: {}", stream.error().value_or(Error{}).description);
      // Only an error on the primary pair closes the channel; one on the secondary pair is just
      // logged.
      if (&stream == inStream().get() || &stream == outStream().get()) cleanUpStreams();
      break;
    case StreamEvent::endEncountered:
      log.trace("%s NSStreamEventEndEncountered");
      break;
    case StreamEvent::hasSpaceAvailable:
      break;
  }
}

// Finds the shared pointer that matches the event's stream, which keeps the stream alive during
// the read even if the channel is closed meanwhile.
void ICIKORDevice::readFrom(const platform::Stream& stream) {
  const auto input = &stream == inStream().get() ? inStream() : secondaryInputStream();
  // An event from a stream that is no longer this channel's is ignored.
  if (input.get() != &stream) return;
  // The stream announces again whatever this read leaves behind.
  const auto bytes = input->read(kReadSize);
  if (!bytes) return Log(*this, kOwner, "stream:handleEvent:").fatal("%sReceived Negative Byte Length");
  if (bytes->empty()) return;
  logSerialData(*bytes, true);
  messenger_.receive(*bytes);
}

}  // namespace tessaro::ikor

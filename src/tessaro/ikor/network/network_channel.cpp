/*
 * Opens TCP connections on behalf of the terminal and relays data both ways. The terminal's
 * connect, close and write requests arrive as tagged messages, while stream events on the
 * communication thread carry the hosts' answers back. A host sits in `openConnections_` while the
 * terminal may use it. If the terminal closes it with bytes still unsent, it moves to `draining_`
 * until they are written or the connection fails. The delegate hears of each connection's
 * progress, and socket IDs tie messages to hosts.
 */
#include "tessaro/ikor/network/network_channel.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "tessaro/core/utf8.h"
#include "tessaro/ikor/link/peripherals.h"
#include "tessaro/ikor/link/threads.h"
#include "tessaro/ikor/peer_names.h"
#include "tessaro/platform/io/socket.h"

namespace tessaro::ikor {
namespace {

using platform::StreamEvent;

constexpr Tag kConnectRequest = 0x60020006;
constexpr Tag kIpv4Field = 0x400020C0;
constexpr Tag kIpv6Field = 0x400020C1;
constexpr Tag kPortField = 0x400020C2;
constexpr Tag kNameField = 0x400020C3;
// These two go into the reply; the four fields above come with the request.
constexpr Tag kConnectStatusField = 0x400020D0;
constexpr Tag kConnectSocketField = 0x400020D1;

constexpr Tag kCloseRequest = 0x60020007;
constexpr Tag kCloseSocketField = 0x400020E0;

constexpr Tag kWriteRequest = 0x60020008;
constexpr Tag kWriteSocketField = 0x400020F0;
constexpr Tag kWriteDataField = 0x400020F1;

constexpr Tag kHostData = 0x6001000A;
constexpr Tag kHostSocketField = 0x40002130;
constexpr Tag kHostDataField = 0x40002131;

constexpr Tag kDisconnectNotification = 0x6001000B;
constexpr Tag kDisconnectSocketField = 0x40002132;

// One read event passes on at most this much, in one message.
constexpr std::size_t kReadSize = 1024;
constexpr std::uint32_t kLastSocketId = 9999;

// IDs run from 1 to 9999 and then start again: the counter values 0, 9998 and 9999 give 1, 9999
// and 1. Zero is never issued, which leaves it free for the reply to a failed connect.
std::uint32_t getNextSocketId() {
  static constinit std::atomic<std::uint64_t> issued{0};
  return static_cast<std::uint32_t>(issued++ % kLastSocketId) + 1;
}

/// The first `size` bytes of a field with that tag. A shorter field counts as absent, and so does a nested one.
std::optional<ByteView> leadingBytes(const ICTLVTreeElement& field, Tag tag, std::size_t size) {
  return field.identifier() == tag ? slice(field.data(), 0, size) : std::nullopt;
}

std::optional<std::uint32_t> socketIdIn(const ICTLVTreeElement& field, Tag tag) {
  return leadingBytes(field, tag, 4) ? std::optional(field.number(4)) : std::nullopt;
}

std::string dotted(ByteView bytes) { return fmt::format("{}", fmt::join(bytes, ".")); }

}  // namespace

ICNetwork::ICNetwork() : ICIKORDevice("ICNetwork", kNetworkAccessProtocol, Connects::byItself) {
  messenger().configure({.mustProcessReceivedDataOnCurrentThread = true, .carriesCardData = true});
  // Ties a request tag to a member function. A call without a message is ignored, so the handlers
  // can rely on having a tree.
  const auto add = [this](Tag tag, std::string name, void (ICNetwork::*process)(const ICTLVTreeElement&)) {
    messenger().addAction(tag, {std::move(name), [this, process](const Message& message) {
                                  if (message) (this->*process)(*message);
                                }});
  };
  add(kConnectRequest, "_processTcpConnect:", &ICNetwork::processTcpConnect);
  add(kCloseRequest, "_processTcpClose:", &ICNetwork::processTcpClose);
  add(kWriteRequest, "_processTcpWrite:", &ICNetwork::processTcpWrite);
}

// Fields may come in any order, unknown ones are skipped, and a repeated one overrides the
// earlier. The delegate is told before the attempt, so it hears of hosts that turn out to be
// unreachable too.
void ICNetwork::processTcpConnect(const ICTLVTreeElement& request) {
  const Log log = enter("_processTcpConnect:");
  const auto host = std::make_shared<ICHost>();
  for (const ICTLVTreeElement& field : request.fields()) {
    if (const auto address = leadingBytes(field, kIpv4Field, 4))
      log.info("%s IPv4: {}", *(host->IPv4 = dotted(*address)));
    if (const auto address = leadingBytes(field, kIpv6Field, 6))
      log.info("%s IPv6: {}", *(host->IPv6 = dotted(*address)));
    if (leadingBytes(field, kPortField, 2)) {
      host->portNumber = static_cast<std::uint16_t>(field.number(2));
      log.info("%s Port: {}", host->portNumber);
    }
    // An empty name or invalid UTF-8 counts as no name. Without an address either,
    // `openConnection` then reports failure.
    if (const std::string name = field.text();
        field.identifier() == kNameField && !name.empty() && utf8::isValid(name)) {
      host->FQDN = name;
      log.info("%s FQDN: {}", name);
    }
  }
  tell(&ICNetworkDelegate::networkWillConnectToHost, *host);
  openConnection(host);
}

void ICNetwork::openConnection(const std::shared_ptr<ICHost>& host) {
  const Log log = enter("_openConnection");
  // An IPv4 address is preferred to an IPv6 address, and either to a name that must be resolved.
  const auto name = host->IPv4 ? host->IPv4 : host->IPv6 ? host->IPv6 : host->FQDN;
  if (!name || ICCommunicationPeripherals(*name).reachabilityStatus() == ReachabilityStatus::notReachable) {
    log.error("%s Host {} is unreachable", name.value_or("(null)"));
    // Nothing has been opened or listed yet, so the reply with socket 0 and the delegate call are
    // all that failure needs. The reply for success waits until `hostDidOpen`.
    connectionDidOpenWithStatus(false, 0);
    return tell(&ICNetworkDelegate::networkFailedToConnectToHost, *host);
  }

  host->socketID = getNextSocketId();
  host->streams = platform::streamsToHost(*name, host->portNumber);
  // This list keeps the host alive, since the stream callback holds it only weakly. Both the entry
  // and the socket ID must be in place before the streams open, because event handling relies on
  // them.
  openConnections_.push_back(host);
  // The host owns the streams, so a strong reference in their callback would keep it alive in a
  // circle. Both objects are locked for the length of an event, which lets a handler remove the
  // host and still use it afterwards.
  host->streams.schedule(communicationRunLoop(), [this, channel = weak_from_this(), weakHost = std::weak_ptr(host)](
                                                     platform::Stream& stream, StreamEvent event) {
    const auto alive = channel.lock();
    if (const auto owner = alive ? weakHost.lock() : nullptr) hostStream(owner, stream, event);
  });
  host->streams.open();
}

void ICNetwork::processTcpClose(const ICTLVTreeElement& request) {
  const Log log = enter("_processTcpClose:");
  // Only the first field is looked at, so the socket ID has to lead the request.
  const auto field = request.firstField();
  if (!field) return;
  if (field->identifier() != kCloseSocketField) return log.trace("%s wrong tag found: 0x{:x}", field->identifier());
  const auto host = findHost(socketIdIn(*field, kCloseSocketField));
  if (!host) return;

  // With nothing pending the socket closes at once. Otherwise the host changes lists: `findHost`
  // no longer finds it, so the terminal cannot write to it, but later stream events still send the
  // rest. The delegate is told now in both cases.
  if (host->iap2HostData.empty()) {
    remove(host);
  } else {
    std::erase(openConnections_, host);
    draining_.push_back(host);
  }
  log.trace("%s Closed Socket whose ID is: {}", host->socketID);
  tell(&ICNetworkDelegate::networkDidDisconnectFromHost, *host);
}

void ICNetwork::processTcpWrite(const ICTLVTreeElement& request) {
  const Log log = enter("_processTcpWrite:");
  std::optional<std::uint32_t> socket;
  ByteView data;
  for (const ICTLVTreeElement& field : request.fields()) {
    if (const auto id = socketIdIn(field, kWriteSocketField)) socket = id;
    if (field.identifier() == kWriteDataField) data = field.data();
  }
  // The lookup waits until all fields are read, so the data may come before the socket ID.
  const auto host = findHost(socket);
  if (!host) return;
  // New data goes behind what is still pending, which keeps the byte order. If 100 bytes wait, 50
  // arrive and the stream takes 120, the last 30 stay for the next space event.
  append(host->iap2HostData, data);
  if (host->iap2HostData.empty() || writeToHost(*host)) return;
  const platform::OutputStream& output = *host->streams.output;
  log.error("%s Error sending Data {} {}", static_cast<int>(output.status()),
            output.error().value_or(Error{}).description);
}

void ICNetwork::hostStream(const std::shared_ptr<ICHost>& host, platform::Stream& stream, StreamEvent event) {
  const Log log = enter("stream:handleEvent:");
  // This must come before the switch. Otherwise input for a socket the terminal has closed would
  // be forwarded to it, and the delegate would hear of the same disconnection twice.
  if (std::count(draining_.begin(), draining_.end(), host) != 0) return drainClosedHost(host, event);
  switch (event) {
    case StreamEvent::openCompleted:
      return hostDidOpen(*host, log);
    case StreamEvent::hasBytesAvailable:
      return readFromHost(*host, log);
    case StreamEvent::hasSpaceAvailable:
      // A write that takes nothing on an open stream is no error: the bytes stay pending and are
      // tried again at the next such event.
      if (!host->iap2HostData.empty() && !writeToHost(*host) && !stream.isOpen()) log.error("%s Error sending Data");
      return;
    case StreamEvent::errorOccurred: {
      // Read before `remove` closes the stream.
      const Error error = stream.error().value_or(Error{});
      log.error("%s Error Description: {}\nError Domain: {}\nFailure reason: (null)\nRecovery Suggestion: (null)",
                error.description, error.domain);
      log.error("%s NSStreamEventErrorOccurred within network stream with socket {}", host->socketID);
      sendDisconnectNotification(host->socketID);
      remove(host);
      return tell(host->isOpen ? &ICNetworkDelegate::networkDidReceiveErrorWithHost
                               : &ICNetworkDelegate::networkFailedToConnectToHost,
                  *host);
    }
    case StreamEvent::endEncountered:
      // Removing the host leaves `isOpen` as it was, so it can still tell a connection that ended
      // from one that never came up.
      remove(host);
      if (host->isOpen) sendDisconnectNotification(host->socketID);
      tell(host->isOpen ? &ICNetworkDelegate::networkDidDisconnectFromHost
                        : &ICNetworkDelegate::networkFailedToConnectToHost,
           *host);
      return log.trace("%s NSStreamEventEndEncountered within network stream with socket {}", host->socketID);
  }
}

// The two streams share one socket, so the first to report itself open speaks for both.
void ICNetwork::hostDidOpen(ICHost& host, const Log& log) {
  // Marks and tests in one go, so the terminal gets one reply and the delegate one call.
  if (std::exchange(host.isOpen, true)) return;
  log.trace("%s Connected to {}:{} [Socket: {}]", host.IPv4.value_or("(null)"), host.portNumber, host.socketID);
  connectionDidOpenWithStatus(true, host.socketID);
  tell(&ICNetworkDelegate::networkDidConnectToHost, host);
}

void ICNetwork::readFromHost(ICHost& host, const Log& log) {
  const auto data = host.streams.input->read(kReadSize);
  // A failed read is only logged here; the host is removed when an error or end event arrives.
  if (!data) return log.error("%s Received Negative Byte Length on socket {}", host.socketID);
  if (data->empty()) return;
  logNetworkData(*data, true);
  writeHostData(*data, host.socketID);
}

// Returns whether the stream took anything. Of 100 pending bytes with 60 accepted, 60 are logged
// and erased and 40 stay. A failed write counts as zero and loses nothing.
bool ICNetwork::writeToHost(ICHost& host) {
  Bytes& pending = host.iap2HostData;
  const std::size_t written = host.streams.output->write(pending).value_or(0);
  if (written == 0) return false;
  logNetworkData(ByteView(pending).first(written), false);
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(written));
  return true;
}

void ICNetwork::drainClosedHost(const std::shared_ptr<ICHost>& host, StreamEvent event) {
  // Closing a socket with unread input would reset it, and lose the tail of what was written.
  if (event == StreamEvent::hasBytesAvailable && !host->streams.input->read(kReadSize)) return remove(host);
  // Writing comes before the test for emptiness, so the event that sends the last bytes also
  // closes the socket. Input read above is thrown away.
  if (event == StreamEvent::hasSpaceAvailable) writeToHost(*host);
  if (host->iap2HostData.empty() || event == StreamEvent::errorOccurred || event == StreamEvent::endEncountered)
    remove(host);
}

void ICNetwork::onAccessoryDisconnect() {
  enter("onAccessoryDisconnect:");
  if (!hasLostTerminal()) return;
  // The lists are used on the communication thread, so they are emptied there. Waiting ensures
  // that this is done before the base class handles the disconnection.
  communicationRunLoop().postAndWait([this] {
    // These hosts go without a word, because the delegate was told when the terminal closed them.
    draining_.clear();
    // The member list is emptied first, so the loop runs over its own copy and is not disturbed by
    // changes to the member.
    for (const auto& host : std::exchange(openConnections_, {})) {
      host->streams.close();
      if (host->isOpen) sendDisconnectNotification(host->socketID);
      tell(host->isOpen ? &ICNetworkDelegate::networkDidDisconnectFromHost
                        : &ICNetworkDelegate::networkFailedToConnectToHost,
           *host);
    }
  });
  ICIKORDevice::onAccessoryDisconnect();
}

// Answers the connect request with status 0 for success or 1 for failure, followed by the socket
// ID that the terminal uses in later requests.
void ICNetwork::connectionDidOpenWithStatus(bool isConnected, std::uint32_t socket) {
  enter("_connectionDidOpenWithStatus:onSocket:").trace("%s Tcp Connect Status {}", isConnected ? "OK" : "KO");
  enter("_replyToTcpConnectWithStatus:andSocketID:");
  messenger().sendTlvBuffer(ICTLVTreeBuilder(replyTo(kConnectRequest))
                                .addChildWithTag(kConnectStatusField, isConnected ? 0 : 1, 4)
                                .addChildWithTag(kConnectSocketField, socket, 4)
                                .serializedBuffer());
}

void ICNetwork::writeHostData(ByteView data, std::uint32_t socket) {
  enter("_writeHostData:toSpmOnSocket:");
  messenger().sendTlvBuffer(ICTLVTreeBuilder(kHostData)
                                .addChildWithTag(kHostSocketField, socket, 4)
                                .addChildWithTag(kHostDataField, data)
                                .serializedBuffer());
}

void ICNetwork::sendDisconnectNotification(std::uint32_t socket) {
  enter("_sendDisconnectNotification:");
  messenger().sendTlvBuffer(
      ICTLVTreeBuilder(kDisconnectNotification).addChildWithTag(kDisconnectSocketField, socket, 4).serializedBuffer());
}

void ICNetwork::logNetworkData(ByteView data, bool incomming) {
  enter("logNetworkData:incomming:");
  // A delegate that takes network data receives it instead of the serial log, not in addition.
  if (const auto listener = delegate<ICNetworkDataDelegate>()) return listener->networkData(data, incomming);
  logSerialData(data, incomming);
}

void ICNetwork::tell(Callback callback, const ICHost& host) const {
  tellDelegate<ICNetworkDelegate>(
      [&](ICNetworkDelegate& listener) { (listener.*callback)(host.IPv4 ? host.IPv4 : host.FQDN, host.portNumber); });
}

std::shared_ptr<ICHost> ICNetwork::findHost(std::optional<std::uint32_t> socket) const {
  // An absent ID equals no number, so a request without a usable socket field finds nothing.
  const auto hasIt = [socket](const auto& host) { return host->socketID == socket; };
  const auto found = std::find_if(openConnections_.begin(), openConnections_.end(), hasIt);
  return found == openConnections_.end() ? nullptr : *found;
}

// Clears both lists, so callers need not know which one holds the host. They must pass a reference
// of their own: one to a list element could be invalid after the first erase.
void ICNetwork::remove(const std::shared_ptr<ICHost>& host) {
  host->streams.close();
  std::erase(openConnections_, host);
  std::erase(draining_, host);
}

}  // namespace tessaro::ikor

/*
 * Relays bytes between a SOCKS5 client and the server it asks for, through one bounded buffer for
 * each direction. Stream events drive it: what the client sends lands in `fromClient_`, where
 * `socksProtocol` takes the greeting and the request and then passes the rest on to the server,
 * while replies and server data leave through `toClient_`. A side is read only while its buffer
 * has room, and a read that was put off is posted again after a write. There are no locks, so all
 * calls belong on the run loop that started the proxy. A failed write or a delegate's callback can
 * reset the whole state in the middle of a call, which is why many steps return right after one.
 */
#include "tessaro/ikor/network/socks_proxy.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/weak_callback.h"
#include "tessaro/ikor/link/message.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/io/socket.h"

namespace tessaro::ikor {
namespace {

using platform::RunLoop;
using platform::StreamEvent;
using Delegate = ICSocksProxyDelegate;

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kNoAuthentication = 0;
constexpr std::uint8_t kNoAcceptableMethod = 0xFF;
constexpr std::uint8_t kConnect = 1;

constexpr std::uint8_t kIpv4 = 1;
constexpr std::uint8_t kName = 3;
constexpr std::uint8_t kIpv6 = 4;

constexpr std::uint8_t kSucceeded = 0;
constexpr std::uint8_t kHostUnreachable = 4;
constexpr std::uint8_t kCommandNotSupported = 7;
constexpr std::uint8_t kAddressTypeNotSupported = 8;

/// Version, command and a reserved byte.
constexpr std::size_t kRequestHeadSize = 3;

template <typename... Values>
void log(fmt::format_string<Values...> format, Values&&... values) {
  platform::console::write(fmt::format(format, std::forward<Values>(values)...));
}

void logError(std::string_view label, const Error& error) {
  log("Error {}", label);
  log("domain {}", error.domain);
  log("userInfo {}", error.description);
}

struct Destination {
  /// Nothing for a kind of address that is not served.
  std::optional<std::string> host;
  std::uint16_t port = 0;
};

/// Nothing until all of it has arrived.
std::optional<Destination> readDestination(ByteReader& reader) {
  const auto type = reader.u8();
  // An unknown type keeps the size zero, so the next two bytes pass for the port and the request
  // can be refused at once. A name whose length byte has not arrived has no size, which means
  // waiting. An IPv4 destination takes 1 + 4 + 2 = 7 bytes, a name of 11 letters 1 + 1 + 11 + 2 =
  // 15.
  std::optional<std::size_t> size = 0;
  if (type == kIpv4) size = 4;
  if (type == kIpv6) size = 16;
  if (type == kName) size = reader.u8();
  const auto address = type && size ? reader.bytes(*size) : std::nullopt;
  const auto port = address ? reader.u16be() : std::nullopt;
  if (!port) return std::nullopt;
  if (type == kIpv4) return Destination{platform::IpAddress{toBytes(*address)}.text(), *port};
  return Destination{type == kName ? std::optional(textUpToZero(*address)) : std::nullopt, *port};
}

}  // namespace

// Takes only what fits and returns that count, so callers must compare it with what they offered.
std::size_t ICSocksProxy::Buffer::add(ByteView bytes) {
  bytes = bytes.first(std::min(bytes.size(), room()));
  bytes_.reserve(capacity_);
  append(bytes_, bytes);
  return bytes.size();
}

// Only the offset moves until the last byte is consumed. With a capacity of 100,000 and a full
// buffer, consuming 60,000 leaves 40,000 pending and still no room; consuming those gives back all
// 100,000.
void ICSocksProxy::Buffer::consume(std::size_t count) {
  offset_ += count;
  if (offset_ < bytes_.size()) return;
  bytes_.clear();
  offset_ = 0;
}

// A client that is still being served is dropped without a stop callback. A negative socket leaves
// it untouched.
bool ICSocksProxy::startSendReceive(int nativeSocket) {
  if (nativeSocket < 0) return false;
  reset();
  client_ = platform::makeStreams(platform::makeDescriptorChannel(platform::FileDescriptor(nativeSocket)));
  listenTo(client_);
  tell(&Delegate::_sendreceiveDidStart);
  return true;
}

void ICSocksProxy::stopSendReceiveWithStatus(const std::optional<std::string>& status) {
  if (!status) {
    log("stop with no status");
    if (!fromClient_.pending().empty()) return log("We have {} received data", fromClient_.pending().size());
    if (!toClient_.pending().empty()) return log("We have send data {}", toClient_.pending().size());
  }
  // Reset before the delegate is told, so it finds the proxy idle and may start the next client
  // from within the callback.
  reset();
  tell(&Delegate::_sendreceiveDidStopWithStatus, status);
}

void ICSocksProxy::reset() {
  // Each pair leaves its member before it is closed, so `isSendingReceiving` is already false
  // while the client's streams close.
  std::exchange(client_, {}).close();
  std::exchange(server_, {}).close();
  toClient_.clear();
  fromClient_.clear();
  protocolLocation_ = Phase::greeting;
  remoteName_.reset();
  clientHasEnded_ = false;
  serverHasEnded_ = false;
  // The posted reads use their input stream without checking it, and the pairs are empty now.
  nextClientRead_.cancel();
  nextServerRead_.cancel();
}

// The pair must already be in `client_` or `server_`, because `stream` tells the sides apart by
// comparing pointers with those members.
void ICSocksProxy::listenTo(const platform::StreamPair& streams) {
  streams.schedule(RunLoop::current(), weakCallback(weak_from_this(), &ICSocksProxy::stream));
  streams.open();
}

std::string ICSocksProxy::labelOf(const platform::Stream& stream) const {
  std::string label = "P>S";
  if (&stream == client_.input.get()) label = "C>P";
  if (&stream == client_.output.get()) label = "P>C";
  if (&stream == server_.input.get()) label = "S>P";
  return remoteName_ ? label + " " + *remoteName_ : label;
}

void ICSocksProxy::stream(platform::Stream& stream, StreamEvent event) {
  const bool isClient = &stream == client_.input.get() || &stream == client_.output.get();
  const std::string label = labelOf(stream);
  switch (event) {
    case StreamEvent::openCompleted:
      log("Open {}", label);
      return tell(&Delegate::_updateStatus, std::string("Opened connection"));
    case StreamEvent::hasBytesAvailable:
      log("Receive {}", label);
      if (!isClient) return readFromServer();
      log("going to read C>P");
      return readReceiveNetwork();
    case StreamEvent::hasSpaceAvailable:
      log("Send {}", label);
      if (isClient) return sendBuffer();
      sendremoteBuffer();
      // Bytes remain if the server took only a part. Nothing remains after a failed write either,
      // as that has reset the buffers.
      if (fromClient_.pending().empty()) return;
      log("Processing more data");
      return socksProtocol();
    case StreamEvent::errorOccurred:
      logError(label, stream.error().value_or(Error{}));
      return stopSendReceiveWithStatus("Stream open error");
    case StreamEvent::endEncountered:
      log("End {}", label);
      (isClient ? clientHasEnded_ : serverHasEnded_) = true;
      return stopIfEndedAndDrained();
  }
}

// A side that has ended takes nothing more, but what it sent is still owed to the other.
void ICSocksProxy::stopIfEndedAndDrained() {
  if (!clientHasEnded_ && !serverHasEnded_) return;
  // If the client ends while 500 bytes still wait for the server, only `toClient_` is dropped and
  // the stop below declines. Once `sendremoteBuffer` has written the 500, it comes back here and
  // the proxy stops.
  if (clientHasEnded_) toClient_.clear();
  if (serverHasEnded_ || !server_.output) fromClient_.clear();
  stopSendReceiveWithStatus(std::nullopt);
}

void ICSocksProxy::readReceiveNetwork() {
  // The unread bytes stay in the stream until `checkReceiveBuffer` posts another read.
  if (fromClient_.room() == 0) return log("receive buffer full");
  const auto bytes = client_.input->read(fromClient_.room());
  log("Actually read {}", bytes ? std::ssize(*bytes) : -1);
  if (!bytes) return stopSendReceiveWithStatus("Network read error");
  if (fromClient_.add(*bytes) > 0) socksProtocol();
}

void ICSocksProxy::readFromServer() {
  log("S>P going to read {}", toClient_.room());
  if (toClient_.room() == 0) return;
  const auto bytes = server_.input->read(toClient_.room());
  log("Actually read {}", bytes ? std::ssize(*bytes) : -1);
  if (!bytes) return stopSendReceiveWithStatus("Remote network read error");
  if (toClient_.add(*bytes) == 0) return;
  tell(&Delegate::_downloadData, bytes->size());
  sendBuffer();
}

// A stream does not repeat its announcement of bytes that were left unread for want of room.
void ICSocksProxy::checkReceiveBuffer() {
  if (!client_.input || !client_.input->hasBytesAvailable()) return;
  log("more data");
  // Posted instead of called, since `readReceiveNetwork` leads back here through `socksProtocol`
  // and would nest deeper with each chunk.
  nextClientRead_ = RunLoop::current().postAfter(0s, weakCallback(weak_from_this(), &ICSocksProxy::readReceiveNetwork));
}

// Nothing leaves until `sendBuffer` runs.
std::size_t ICSocksProxy::sendData(ByteView bytes) { return toClient_.add(bytes); }

void ICSocksProxy::sendBuffer() {
  // Zero can also mean that the write failed and the proxy has been reset, so nothing further may
  // be done.
  if (writePending(toClient_, client_, "P>C", "Network write error") == 0) return;
  if (toClient_.room() > 0 && server_.input && server_.input->hasBytesAvailable()) {
    nextServerRead_ = RunLoop::current().postAfter(0s, weakCallback(weak_from_this(), &ICSocksProxy::readFromServer));
  }
  stopIfEndedAndDrained();
}

void ICSocksProxy::sendremoteBuffer() {
  const std::size_t written = writePending(fromClient_, server_, "P>S", "Remote network write error");
  if (written == 0) return;
  tell(&Delegate::_uploadData, written);
  checkReceiveBuffer();
  stopIfEndedAndDrained();
}

// Zero covers an empty buffer, a stream without space and a failure. Without space the bytes stay
// pending, and the stream's next space event tries again.
std::size_t ICSocksProxy::writePending(Buffer& buffer, const platform::StreamPair& to, std::string_view label,
                                       const char* failure) {
  if (buffer.pending().empty() || !to.output || !to.output->hasSpaceAvailable()) return 0;
  log("write {} {}", label, buffer.pending().size());
  const auto written = to.output->write(buffer.pending());
  log("actually write {}", written ? static_cast<std::ptrdiff_t>(*written) : -1);
  if (!written) {
    stopSendReceiveWithStatus(failure);
    return 0;
  }
  buffer.consume(*written);
  return *written;
}

void ICSocksProxy::socksProtocol() {
  for (std::optional<Phase> previous; !fromClient_.pending().empty();) {
    const Phase phase = protocolLocation_;
    log("protocol {} {}", static_cast<int>(phase), fromClient_.pending().size());
    // A phase that comes up twice in a row made no progress or has to wait for space, so the loop
    // ends. If a greeting of 3 bytes and a request of 10 arrive together, the phases run 0, 1 and
    // the buffer is empty; with only 5 bytes of the request, phase 1 comes up again and breaks
    // off.
    if (std::exchange(previous, phase) == phase) {
      log("Wait for more data {}", static_cast<int>(phase));
      break;
    }
    // The copy is compared, not the member, so a step that moves to the next phase does not run
    // that one in the same round.
    if (phase == Phase::greeting) takeGreeting();
    if (phase == Phase::request) takeRequest();
    if (phase == Phase::relaying) sendremoteBuffer();
  }
  checkReceiveBuffer();
}

void ICSocksProxy::takeGreeting() {
  ByteReader reader(fromClient_.pending());
  if (reader.u8() != kVersion) return stopSendReceiveWithStatus("Unsupported SOCKS protocol");
  const auto count = reader.u8();
  const auto methods = count ? reader.bytes(*count) : std::nullopt;
  // Nothing has been consumed yet, so the next attempt parses the greeting again from its first
  // byte.
  if (!methods) return;

  const bool isAcceptable = std::count(methods->begin(), methods->end(), kNoAuthentication) > 0;
  if (!isAcceptable) log("unsupported authentication {} {}", methods->empty() ? 0 : methods->front(), *count);
  const Bytes reply{kVersion, isAcceptable ? kNoAuthentication : kNoAcceptableMethod};
  if (sendData(reply) != reply.size()) return stopSendReceiveWithStatus("Cant send reply");
  fromClient_.consume(reader.position());
  // Set before `sendBuffer`, whose failure resets the phase. After a refusal the phase stays, and
  // the client may offer other methods.
  if (isAcceptable) protocolLocation_ = Phase::request;
  sendBuffer();
}

void ICSocksProxy::takeRequest() {
  ByteReader reader(fromClient_.pending());
  const auto head = reader.bytes(kRequestHeadSize);
  if (!head) return;
  if ((*head)[0] != kVersion) return stopSendReceiveWithStatus("Unsupported SOCKS protocol");
  if ((*head)[2] != 0) return stopSendReceiveWithStatus("bad command");
  const bool isConnect = (*head)[1] == kConnect;
  const auto destination = readDestination(reader);
  if (!destination) return;
  const Bytes echo = toBytes(fromClient_.pending().first(reader.position()).subspan(kRequestHeadSize));
  fromClient_.consume(reader.position());

  std::uint8_t code = isConnect ? kAddressTypeNotSupported : kCommandNotSupported;
  if (destination->host) {
    const std::string name = fmt::format("{}:{}", *destination->host, destination->port);
    remoteName_ = name;
    tell(&Delegate::_updateStatus, name);
    // The delegate may have stopped the proxy in that callback; going on would open a server
    // connection for a client that is gone.
    if (!isSendingReceiving()) return;
    if (isConnect) code = connect(*destination->host, destination->port);
  }
  if (sendData(Bytes{kVersion, code, 0}) != kRequestHeadSize) return stopSendReceiveWithStatus("Cant send reply 1");
  if (sendData(echo) != echo.size()) return stopSendReceiveWithStatus("Cant send reply 2");
  // After a refusal the client can start over with a new greeting on the same connection.
  protocolLocation_ = code == kSucceeded ? Phase::relaying : Phase::greeting;
  sendBuffer();
}

// The client is answered before the connection is up. If that then fails, the proxy stops.
std::uint8_t ICSocksProxy::connect(const std::string& host, std::uint16_t port) {
  // A name of length zero gets this far and is refused here.
  if (host.empty()) return kHostUnreachable;
  server_ = platform::streamsToHost(host, port);
  listenTo(server_);
  return kSucceeded;
}

}  // namespace tessaro::ikor

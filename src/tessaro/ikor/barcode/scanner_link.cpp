/*
 * Frames pass through one queue, and `transmit` holds each back until the one before it was
 * answered or 4 s have passed. Answers arrive on the communication thread in
 * `processHighLevelFrame`, which raises `resultCount_` to release the waiting sender and hands
 * replies to the mailbox in `reader_`. Frames that answer no question go to the listener.
 * Parameter writes can be collected between `bufferWriteCommands` and `unbufferSetupCommands`,
 * which then sends them packed into few frames.
 */
#include "tessaro/ikor/barcode/scanner_link.h"

namespace tessaro::ikor {
namespace {

using iscp::FrameClass;

constexpr Tag kScannerFrame = 0x6001000C;
constexpr Tag kFrameToScanner = 0x40002160;
constexpr Tag kFrameFromScanner = 0x400021A0;
constexpr auto kResultTimeout = 4s;
// Shorter than `kResultTimeout`, and it runs from the moment of queueing. A read behind a frame
// that stays unanswered can therefore give up before its own frame is sent.
constexpr auto kParameterTimeout = 3s;

enum class ResultCode : std::uint8_t {
  ok = 0x00,
  unknownFrame = 0x01,
  unknownGroup = 0x81,
  unknownIdentifier = 0x82,
  invalidParameter = 0x83,
};

// Byte 1 is the code; the address follows for those codes that concern one. So 51 82 4B 5A logs an
// unknown identifier with group 0x4b and FID 0x5a. A frame without a code logs nothing.
void logResult(ByteView frame, const Log& log) {
  ByteReader reader(frame.subspan(1));
  const auto code = reader.u8();
  if (!code) return;
  const auto logWithAddress = [&](std::string_view problem) {
    // Read in a statement of its own, because the order in which call arguments are evaluated is
    // not fixed and the group comes before the function.
    const std::uint8_t group = reader.u8().value_or(0);
    log.warn("kISCPResult {} : group = 0x{:02x} FID = 0x{:02x} ", problem, group, reader.u8().value_or(0));
  };
  switch (ResultCode{*code}) {
    case ResultCode::ok:
      return log.debug("kISCPResult OK");
    case ResultCode::unknownFrame:
      return log.warn("kISCPResult Unknown frame type");
    case ResultCode::unknownGroup:
      return logWithAddress("GROUP Unknown");
    case ResultCode::unknownIdentifier:
      return logWithAddress("Identifier Unknown");
    case ResultCode::invalidParameter:
      return logWithAddress("Invalid Parameter ");
  }
  // Reached only by codes that the enumeration does not list, as each case above returns.
  log.error("kISCPResult 0x{:x}", *code);
}

}  // namespace

ScannerLink::ScannerLink(ICIKORDevice& channel, Messenger& messenger, Listener listener)
    : channel_(channel), messenger_(messenger), listener_(std::move(listener)) {
  messenger_.addAction(replyTo(kScannerFrame), {"_processHighLevelFrame:",
                                                [this](const Message& message) { processHighLevelFrame(*message); }});
}

// Runs while all members still exist. `queue_` is declared last and so destroyed first, before the
// mutex, the condition and the mailbox slot that its tasks use; keep it last.
ScannerLink::~ScannerLink() { queue_.setSuspended(false); }

bool ScannerLink::enqueue(Bytes frame, Reader reader) {
  if (!channel_.isAvailable()) {
    channel_.log("_sendHighLevelFrame:").error("%s");
    return false;
  }
  queue_.add(
      channel_.whileAlive([this, frame = std::move(frame), reader = std::move(reader)] { transmit(frame, reader); }));
  return true;
}

void ScannerLink::queueRequest(platform::Task request, platform::Task cancelled) {
  queue_.addCancellable([request = channel_.whileAlive(std::move(request)),
                         cancelled = std::move(cancelled)](const platform::Operation& operation) {
    (operation.isCancelled() ? cancelled : request)();
  });
}

void ScannerLink::transmit(ByteView frame, const Reader& reader) {
  const Log log = channel_.log("_sendHighLevelFrameSync:");
  if (!channel_.outStream()) return log.warn("%s Command not sent since the output stream is closed");
  // Set before sending, so that even an immediate reply finds its reader. A frame without a reader
  // leaves the slot as it is.
  if (reader) reader_.set(reader);
  const Bytes message = ICTLVTreeBuilder(kScannerFrame).addChildWithTag(kFrameToScanner, frame).serializedBuffer();

  std::unique_lock lock(mutex_);
  // The count is taken under the lock and before sending. `signalResult` needs the same lock, so
  // an answer that comes at once still changes the count after this point and ends the wait.
  const std::uint64_t earlierResults = resultCount_;
  messenger_.sendTlvBuffer(message);
  const bool isAnswered = resultReceived_.waitFor(lock, kResultTimeout, [&] { return resultCount_ != earlierResults; });
  lock.unlock();

  if (isAnswered) return log.debug("_sendHighLevelFrameSync: iscpResultReceived OK");
  log.error("_sendHighLevelFrameSync: TIMEOUT iscpResultReceived\r\n Sending: {}", hexDump(message));
  // Despite this line, the frame is not sent again.
  log.trace("RETRY _sendHighLevelFrameSync:");
}

std::optional<Bytes> ScannerLink::ask(Bytes frame, platform::Duration timeout) {
  // Shared with the queued task and with `reader_`, so a reply that comes after the time-out still
  // finds a living mailbox.
  const auto reader = std::make_shared<Mailbox<Bytes>>();
  // With the channel closed, the empty reply comes back without any wait, and `readParameter`
  // turns it into -1.
  if (!enqueue(std::move(frame), reader)) return Bytes{};
  return reader->waitFor(timeout);
}

int ScannerLink::readParameter(iscp::Address parameter) {
  const auto reply = ask(iscp::frame(FrameClass::parameterRead, parameter), kParameterTimeout);
  if (reply) return iscp::parameterValue(*reply);
  channel_.logEntry("_readSetupParameterWithSG iscpReplyReceived TIMEOUT", Severity::error);
  return -1;
}

void ScannerLink::write(Bytes entry) {
  const bool isBuffered = buffer_.with([&](WriteBuffer& buffer) {
    if (buffer.depth > 0) buffer.entries.push_back(entry);
    return buffer.depth > 0;
  });
  // One entry always packs into one frame, so `back()` is all of it. It is sent after the buffer's
  // guard is released.
  if (!isBuffered) send(iscp::packWrites({std::move(entry)}).back());
}

void ScannerLink::bufferWriteCommands() {
  channel_.log("bufferWriteCommands").debug("%s ");
  buffer_.with([](WriteBuffer& buffer) { ++buffer.depth; });
}

void ScannerLink::unbufferSetupCommands() {
  channel_.log("unbufferSetupCommands").debug("%s ");
  const auto frames = buffer_.with([](WriteBuffer& buffer) {
    // Closing an inner bracket, say from depth 2 to 1, yields no frames. Closing the outermost
    // yields at least one, even if nothing was written in between, since `packWrites` never
    // returns an empty list.
    return --buffer.depth == 0 ? iscp::packWrites(std::exchange(buffer.entries, {})) : std::vector<Bytes>{};
  });
  for (const Bytes& frame : frames) send(frame);
}

void ScannerLink::processHighLevelFrame(const ICTLVTreeElement& message) {
  const Log log = channel_.log("_processHighLevelFrame:");
  const auto field = message.firstField();
  if (!field || field->identifier() != kFrameFromScanner) return log.error("%s Unknown Tag");
  const ByteView frame = field->data();
  if (frame.empty()) return;

  switch (FrameClass{frame[0]}) {
    case FrameClass::parameterValue:
      return passReply(frame, log);
    case FrameClass::result:
      // Ends the sender's wait but leaves `reader_` alone: a question answered by nothing but a
      // result frame runs into its own time-out.
      logResult(frame, log);
      return signalResult(log);
    case FrameClass::status:
      log.debug("kISCPStatusReply");
      return passReply(frame, log);
    case FrameClass::setupPermission:
      log.debug("kISCPSetupPermissionReply");
      return passReply(frame, log);
    case FrameClass::parameterReport:
      log.debug("SSRRP[{}] : {}", frame.size(), hexDump(frame));
      if (frame.size() > iscp::kHeadSize) {
        channel_.log("_decodeAndFillInternalParameters:withLength:").warn("%s - NOT IMPLEMENTED");
      }
      return passReply(frame, log);
    case FrameClass::setupBarCode:
      return log.debug("kISCPSetupBarcodeData");
    case FrameClass::pictureChunk:
      listener_(frame);
      // Unlike codes and events, a picture chunk also counts as the answer to the frame sent last.
      return signalResult(log);
    case FrameClass::barCode:
    case FrameClass::extendedBarCode:
    case FrameClass::event:
      return listener_(frame);
    default:
      return log.debug("kICBarcodeReaderTagICSPSPMData default : 0x{:x}", frame[0]);
  }
}

void ScannerLink::passReply(ByteView frame, const Log& log) {
  log.debug("_processHighLevelFrame: [iscpReplyReceived signal];");
  // Emptying the slot gives each question at most one reply. This must come before `signalResult`,
  // which lets the next frame go out and put its own reader there.
  if (const Reader reader = reader_.exchange(nullptr)) reader->deliver(toBytes(frame));
  signalResult(log);
}

void ScannerLink::signalResult(const Log& log) {
  log.debug("_processHighLevelFrame: [iscpResultReceived signal];");
  const std::lock_guard lock(mutex_);
  ++resultCount_;
  resultReceived_.notifyAll();
}

}  // namespace tessaro::ikor

/*
 * Sorts the frames that the scanner sends unasked by their first byte and posts the outcome to the
 * delegate. Bar codes pass a filter for repeats, which a trigger pull or a new reading session
 * empties; pictures are collected over several frames until the announced size is reached.
 * Start-up events are not posted but counted under a mutex, so that another thread can wait for
 * one. The filter and the picture buffer have no lock and rely on `receive` staying on one thread.
 */
#include "tessaro/ikor/barcode/scanner_events.h"

#include "tessaro/core/encoding.h"
#include "tessaro/core/utf8.h"
#include "tessaro/ikor/barcode/delegate.h"

namespace tessaro::ikor {
namespace {

using Delegate = ICBarCodeReaderDelegate;
using iscp::FrameClass;

enum class EventGroup : std::uint8_t { decoding = 0x20, hardware = 0x30, configuration = 0x40 };

// The first two bytes of an event, read as one big-endian number. The high byte is the group: 0x30
// 0x20 gives 0x3020, `startUp`.
enum class Event : std::uint16_t {
  unsuccessfulDecode = 0x2020,
  readingSessionStarted = 0x2021,
  startUp = 0x3020,
  triggerPulled = 0x3021,
  triggerReleased = 0x3022,
  configurationRejected = 0x4020,
  setupModified = 0x4080,
};

constexpr std::size_t kPictureHeadSize = 24;
constexpr std::size_t kPictureSizeOffset = 4;

// The closure owns the data, so the call does not depend on the frame that the bytes came from.
void deliver(ICIKORDevice& channel, BarcodeData data, Symbology type) {
  channel.postToDelegate<Delegate>(
      [data = std::move(data), type](Delegate& delegate) { delegate.barcodeData(data, type); });
}

}  // namespace

// Needs at least one byte, which `ScannerLink` checks before it calls its listener. Events and
// picture chunks start right after the class byte; both kinds of bar code start after the full
// head of three.
void ScannerEvents::receive(ByteView frame) {
  const bool hasBody = frame.size() > iscp::kHeadSize;
  switch (FrameClass{frame[0]}) {
    case FrameClass::event:
      if (frame.size() > 1) forwardEvent(frame.subspan(1));
      return;
    case FrameClass::pictureChunk:
      if (frame.size() > 1) forwardPicture(frame.subspan(1));
      return;
    case FrameClass::barCode:
      if (hasBody) forwardBarCode(frame.subspan(iscp::kHeadSize));
      return;
    case FrameClass::extendedBarCode:
      if (hasBody) return forwardExtendedBarCode(frame.subspan(iscp::kHeadSize));
      return channel_.log("_processHighLevelFrame:").warn("%s Received BCR Data Length {}<= 3", frame.size());
    default:
      return;
  }
}

void ScannerEvents::forwardEvent(ByteView event) {
  const EventGroup group{event[0]};
  if (group != EventGroup::decoding && group != EventGroup::hardware && group != EventGroup::configuration) {
    return channel_.logEntry("Forward Event, no event decoded", Severity::error);
  }
  // A lone group byte gives 0, which matches no case. An unlisted event of a known group is
  // likewise passed over without a log line.
  switch (Event{ByteReader(event).u16be().value_or(0)}) {
    case Event::startUp: {
      channel_.logEntry("Scanner Startup Event Received", Severity::trace);
      const std::lock_guard lock(mutex_);
      ++startUps_;
      return started_.notifyAll();
    }
    case Event::triggerPulled:
      multiCodeStrings_.clear();
      return channel_.postToDelegate<Delegate>(&Delegate::triggerPulled);
    case Event::triggerReleased:
      return channel_.postToDelegate<Delegate>(&Delegate::triggerReleased);
    case Event::unsuccessfulDecode:
      return channel_.postToDelegate<Delegate>(&Delegate::unsuccessfulDecode);
    case Event::readingSessionStarted:
      return multiCodeStrings_.clear();
    case Event::setupModified:
      return channel_.logEntry("Setup modification by reading a barcode", Severity::trace);
    case Event::configurationRejected:
      return channel_.logEntry("Scanner Configuration Rejected", Severity::warn);
  }
}

bool ScannerEvents::isRepeat(ByteView code) {
  // While repeats are allowed, `insert` is not reached, so codes read then are not remembered.
  return dropsRepeats_() && !multiCodeStrings_.insert(toBytes(code)).second;
}

void ScannerEvents::forwardBarCode(ByteView code) {
  if (!isRepeat(code)) deliver(channel_, utf8::fromLatin1(code), ICBarCode_Unknown);
}

void ScannerEvents::forwardExtendedBarCode(ByteView record) {
  const auto code = iscp::decodeExtendedBarCode(record);
  // Decoding comes first, so a malformed record never enters the set. The whole record is
  // compared, not just the text: equal texts with different identifiers are both delivered.
  if (!code || isRepeat(record)) return;
  channel_.logEntry("barcode: " + code->text, Severity::trace);
  deliver(channel_, code->text, symbologyWithIdentifier(code->identifier));
}

void ScannerEvents::forwardPicture(ByteView chunk) {
  const Log log = channel_.log("_forwardPicture:");
  if (sizeOfPicture_) {
    append(picture_, chunk);
    log.debug("%s Picture part = {}", toHexLower(chunk));
  } else {
    if (chunk.size() < kPictureHeadSize) return;
    // The length check above guarantees the four size bytes at offset 4, so the reader cannot come
    // back empty here.
    sizeOfPicture_ = *ByteReader(chunk.subspan(kPictureSizeOffset)).u32be();
    picture_ = toBytes(chunk.subspan(kPictureHeadSize));
    log.debug("%s Picture size = {}", *sizeOfPicture_);
    log.debug("%s Picture start = {}", toHexLower(chunk));
  }
  // With a size of 1000 and 500 bytes after the first chunk's head, this waits; another 500 bytes
  // complete the picture.
  if (picture_.size() < *sizeOfPicture_) return;

  Bytes picture = std::exchange(picture_, {});
  // Both fields are reset before the outcome is known, so the next chunk starts a new picture
  // either way. If the chunks added up to 1100 bytes instead of 1000, the picture is dropped.
  if (picture.size() != std::exchange(sizeOfPicture_, std::nullopt)) return;
  log.debug("%s Picture OK = {}", toHexLower(picture));
  deliver(channel_, std::move(picture), ICBarCode_Unknown);
}

std::uint64_t ScannerEvents::startUps() {
  const std::lock_guard lock(mutex_);
  return startUps_;
}

// Take `earlierStartUps` from `startUps()` before doing what makes the scanner restart. An event
// that arrives before this call has then already changed the count, and the wait ends at once.
bool ScannerEvents::waitForStartUp(std::uint64_t earlierStartUps, platform::Duration timeout) {
  std::unique_lock lock(mutex_);
  return started_.waitFor(lock, timeout, [&] { return startUps_ != earlierStartUps; });
}

}  // namespace tessaro::ikor

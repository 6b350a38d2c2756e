/*
 * Brings the scanner to a known set of parameters and leaves a marker record in it to show that
 * this was done. needsDefaultConfiguration compares that record with the marker for the present
 * library version. sendFactoryReset overwrites it with 0, and writeDefaultConfiguration queues the
 * new marker behind the settings, so a run broken off in between is taken up again at the next
 * check. Frames travel through the link passed in, and the one piece of state kept here is a flag
 * against overlapping runs.
 */
#include "tessaro/ikor/barcode/configuration.h"

#include <atomic>
#include <cmath>

#include "tessaro/ikor/barcode/delegate.h"
#include "tessaro/ikor/barcode/parameters.h"
#include "tessaro/ikor/peer_names.h"

namespace tessaro::ikor {
namespace {

constexpr auto kRecordTimeout = 4s;
constexpr std::size_t kRecordOffset = 5;
// What a record reads as when it cannot be read.
constexpr int kChannelClosed = -1;
constexpr int kWrongReply = -3;
constexpr int kNoReply = -4;

/// Switched on before anything else: the frame format, and the events of decoding and of the trigger.
constexpr iscp::Address kReportingSwitches[]{{0x61, 0x40}, iscp::kPacketedData, {0x73, 0x4E},
                                             {0x73, 0x49}, {0x73, 0x4A},        {0x73, 0x4B}};
constexpr std::uint8_t kMultiCodeGroup = iscp::kMultiCodeCount.group;
constexpr iscp::Address kFinalSwitch{0x74, 0x42};

// One flag for the whole process, not one for each link.
std::atomic<bool> isWritingDefaults{false};

// The upper half is all ones and the lower half is the version times 100: 1.15 gives 115, or
// 0xFFFF0073. Rounding is needed because 1.15 * 100 falls just short of 115 in a double, and
// truncation would give 114.
std::uint32_t marker() { return 0xFFFF0000 | static_cast<std::uint32_t>(std::lround(iKORVersionNumber * 100)); }

void writeMarker(ScannerLink& link, std::uint32_t value) {
  link.channel().log("_setPersistantData:withValue:").debug("%s ");
  link.send(iscp::writeRecord(kConfigurationRecord, ByteWriter{}.u32be(value).view()));
}

// The query carries no name, so the select frame must go right before it. No reply means that the
// time ran out, and an empty one that the channel is closed.
std::optional<Bytes> askForRecord(ScannerLink& link, std::string_view name, const Log& log) {
  log.debug("%s ");
  link.send(iscp::selectRecord(name));
  auto reply = link.ask(iscp::queryRecord(), kRecordTimeout);
  if (!reply) log.error("%s iscpReplyReceived TIMEOUT");
  return reply;
}

// Failures share the return type with the marker but do not match a plausible one: -4 becomes
// 0xFFFFFFFC, whose lower half would stand for version 655.32. A record of the wrong length
// returns the reply's size, which lacks the upper ones. All of these therefore lead to the default
// configuration.
int readMarker(ScannerLink& link) {
  const auto reply = askForRecord(link, kConfigurationRecord, link.channel().log("_getPersistantData:"));
  if (!reply) return kNoReply;
  if (reply->empty()) return kChannelClosed;
  if (!iscp::isOfClass(*reply, iscp::FrameClass::status)) return kWrongReply;
  if (reply->size() != kRecordOffset + sizeof(std::uint32_t)) return static_cast<int>(reply->size());
  return static_cast<int>(*ByteReader(ByteView(*reply).subspan(kRecordOffset)).u32be());
}

}  // namespace

bool needsDefaultConfiguration(ScannerLink& link) {
  const Log log = link.channel().log("shouldApplyDefaultConfigurationInternal");
  log.debug("%s ");
  const auto found = static_cast<std::uint32_t>(readMarker(link));
  log.debug("%s libiKOR version in BCR is {}", found & 0xFFFF);
  const bool isNeeded = found != marker();
  log.debug(isNeeded ? "%s Default configuration should be applied" : "%s Default configuration is already applied");
  return isNeeded;
}

void sendFactoryReset(ScannerLink& link, iscp::Address command) {
  link.cancelQueued();
  link.sendAndWait(iscp::command(command));
  // No version's marker is 0, as its upper half is all ones.
  writeMarker(link, 0);
}

void writeDefaultConfiguration(ScannerLink& link) {
  const Log log = link.channel().log("_applyDefaultConfiguration");
  log.debug("%s ");
  // The exchange tests and sets in one step, so of two threads just one gets past. The other
  // returns without calling requestApplicationSettings.
  if (isWritingDefaults.exchange(true)) return;

  // The session is opened before buffering starts and closed after it ends, so that the packed
  // settings lie between the two frames.
  link.send(iscp::command(iscp::kConfigurationSession, {1}));
  link.bufferWriteCommands();
  for (const iscp::Address parameter : kReportingSwitches) link.writeParameter(parameter, 1);
  // An empty block is written as a length of 0, which leaves nothing before or after the text of a
  // code.
  for (const iscp::Address affix : {iscp::kPreamble, iscp::kPostamble}) link.write(iscp::blockEntry(affix, {}));
  for (const iscp::Address conversion : {iscp::kUpcAAsEan13, iscp::kUpcEAsUpcA, iscp::kEan8AsEan13}) {
    link.writeParameter(conversion, 0);
  }
  link.writeParameter(iscp::kOneCodeAtATime, 1);
  link.writeParameter(iscp::kStopAfterOneRead, 0);
  link.unbufferSetupCommands();
  link.send(iscp::command(iscp::kConfigurationSession, {0}));
  link.writeParameter(kFinalSwitch, 1);
  writeMarker(link, marker());

  // Cleared before the delegate is told, so that a new run started in response is not turned away.
  isWritingDefaults = false;
  requestApplicationSettings(link.channel());
  log.info("%s configuration sent");
}

void writeMultiCodeSetUp(ScannerLink& link) {
  link.writeParameter(iscp::kMultiCodeCount, 4);
  link.writeParameter({kMultiCodeGroup, 0x42}, 0);
  link.writeParameter({kMultiCodeGroup, 0x50}, 0xFF);
  // A single entry always packs into one frame, here of seven bytes: class, address, length and
  // the two characters.
  link.send(iscp::packWrites({iscp::blockEntry({kMultiCodeGroup, 0xD2}, asBytes("<>"))}).front());
  link.writeParameter({kMultiCodeGroup, 0x90}, 2000);
  link.writeParameter({kMultiCodeGroup, 0x48}, '*');
  link.writeParameter({0x60, 0x40}, 1);
}

std::optional<Bytes> readRecord(ScannerLink& link, std::string_view name) {
  const Log log = link.channel().log("_getPersistantData2:");
  const auto reply = askForRecord(link, name, log);
  if (!reply || reply->empty()) return std::nullopt;
  ByteReader reader(*reply);
  const auto size = reader.skip(iscp::kHeadSize) ? reader.u16be() : std::nullopt;
  // The announced length must match what is left exactly: 4 with four bytes left returns them, 4
  // with three left returns nothing. If the length itself is missing, the comparison is false as
  // well.
  if (size == reader.remaining()) return toBytes(reader.rest());
  log.error(size ? "%s The size of the returned data is different from what it is expected" : "%s Incomplete Data");
  return std::nullopt;
}

void requestApplicationSettings(ICIKORDevice& channel) {
  channel.enter("configurationAppliedInternal");
  channel.postToDelegate<ICBarCodeReaderDelegate>(&ICBarCodeReaderDelegate::configurationRequest);
}

}  // namespace tessaro::ikor

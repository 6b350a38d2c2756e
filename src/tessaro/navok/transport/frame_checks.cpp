/*
 * Checks received frames, with one entry function for each frame format, and takes out their data.
 * An entry finds out where the length stands and how long the header is, and `checkCounted` then
 * tests length and CRC-8 where the format has them. The outcome travels as a `Verdict`, which gets
 * its command ID from `withId` in many of the formats, while C11 reports the kind of frame in the
 * details. Apart from C01 and C10, the `validateSignalResult_` functions read the first byte at
 * once, so their frame must not be empty.
 */
#include "tessaro/navok/transport/frame_checks.h"

#include <algorithm>
#include <utility>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/navok/peer_names.h"
#include "tessaro/navok/transport/bluetooth_framing.h"
#include "tessaro/navok/transport/checksums.h"
#include "tessaro/navok/transport/frames.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

using enum ValidationState;

/// An ID or header byte, a resend or block byte and a two-byte length: how most frames begin.
constexpr std::size_t kHeaderLength = 4;
constexpr std::uint8_t kInitAnswer = 0x51;

/// What a check writes to the log when a frame fails.
struct LogKeys {
  std::string_view wrongLength;
  std::string_view checksumMismatch;
};

// An empty key writes nothing, which is how a check fails quietly.
Verdict refused(ValidationState state, std::string_view logKey = {}) {
  if (!logKey.empty()) platform::console::write(logKey);
  return {state};
}

// Copies the data, so the verdict can outlive the frame's buffer.
Verdict acceptedWith(ByteView data, ReceivedData details = {}) { return {accepted, toBytes(data), std::move(details)}; }

// Keeps an ID that is already set, so the inner ID from `checkWrappedC03` survives the outer call.
Verdict withId(std::uint8_t cCmdID, Verdict verdict) {
  verdict.cCmdID = verdict.cCmdID.value_or(cCmdID);
  return verdict;
}

// An offset past the end gives an empty reader instead of an invalid `subspan`, so callers need
// only test what they read.
ByteReader readerAt(ByteView frame, std::size_t offset) {
  return ByteReader(frame.subspan(std::min(offset, frame.size())));
}

/// Checks a header, `length` bytes of data and a CRC-8 over both. Whatever follows is ignored.
Verdict checkCounted(ByteView frame, std::size_t headerLength, std::optional<std::size_t> length, LogKeys keys = {}) {
  // The last 1 is the CRC byte: a header of 4 and a length of 2 cover 7 bytes. A length that could
  // not be read is refused like a frame that is too short.
  const auto covered = length ? slice(frame, 0, headerLength + *length + 1) : std::nullopt;
  if (!covered) return refused(wrongLength, keys.wrongLength);
  if (!endsInCrc8(*covered)) return refused(checksumMismatch, keys.checksumMismatch);
  return acceptedWith(frame.subspan(headerLength, *length));
}

Verdict checkUsualFrame(ByteView frame, LogKeys keys = {}) {
  return checkCounted(frame, kHeaderLength, readerAt(frame, 2).u16be(), keys);
}

/// Takes the last byte off the data, and says whether it was the special check byte of the rest.
bool takeSpecialCheckByte(Bytes& data, SpecialCheckStarts starts) {
  // `data` must not be empty. The byte is gone afterwards even if it did not match.
  const std::uint8_t last = data.back();
  data.pop_back();
  return specialCheckByte(data, starts) == last;
}

Bytes withoutC01Escapes(ByteView frame) {
  Bytes plain;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    // An escape is dropped only before a byte that needs one; elsewhere, or at the end, it stays
    // as data. The byte behind it is copied unexamined, so it cannot start another escape.
    if (frame[i] == kC01Escape && i + 1 < frame.size() && isRequireAppendEscapeChar(frame[i + 1])) ++i;
    plain.push_back(frame[i]);
  }
  return plain;
}

/// `marked` has at least a start mark, an ID and a length.
Verdict checkMarkedC01(ByteView marked) {
  constexpr std::size_t kIdAndLength = 3;
  const ByteView body = marked.subspan(1);
  // The caller has made sure of 4 bytes, so the length can be read without a test.
  const std::size_t length = *readerAt(body, 1).u16be();
  // The CRC stands between data and end mark: with 2 data bytes it is at 5 in the body, and the
  // end mark at 6.
  const auto endMark = readerAt(body, kIdAndLength + length + 1).u8();
  if (!endMark) return refused(wrongLength);
  if (endMark != kC01End) return refused(wrongShape);
  // A header length of 0 leaves the ID and the length in the data handed on.
  return checkCounted(body, 0, kIdAndLength + length);
}

/// The data of a C03 frame 0x20: a frame with a CRC-16 of its own, and a special check byte.
Verdict checkWrappedC03(ByteView inner, SpecialCheckStarts starts) {
  if (inner.empty()) return refused(wrongLength, "GALog_DLNM_C03_2");
  // The last byte covers everything before it, including the inner header and CRC-16.
  if (specialCheckByte(inner.first(inner.size() - 1), starts) != inner.back()) {
    return refused(checksumMismatch, "GALog_CHS_C03_2");
  }
  // The inner ID and one byte that is not examined come before the length. Each read depends on
  // the one before, so testing `crc` alone also catches a missing length or missing data.
  ByteReader reader = readerAt(inner, 2);
  const auto length = reader.u16le();
  const auto data = length ? reader.bytes(*length) : std::nullopt;
  const auto crc = data ? reader.u16le() : std::nullopt;
  if (!crc) return withId(inner[0], refused(wrongLength, "GALog_DLNM_C03_3"));
  return withId(inner[0],
                crc == GA_getCRC16(*data) ? acceptedWith(*data) : refused(checksumMismatch, "GALog_CHS_C03_3"));
}

Verdict checkZEzarerGenericCommand(ByteView received, SpecialCheckStarts starts) {
  constexpr std::size_t kCommandSetLength = 2;
  constexpr LogKeys kKeys{"GALog_DLNM_CGC", "GALog_CHS_CGC"};
  if (received.size() < kHeaderLength + kCommandSetLength) return refused(wrongLength, kKeys.wrongLength);
  Bytes frame = toBytes(received);
  // The CRC is tested as if byte 1 held the mark, whatever arrived there. This changes the copy,
  // not the caller's frame.
  frame[1] = kZEzarerMark;
  Verdict verdict = checkUsualFrame(frame, kKeys);
  if (verdict.state != accepted) return verdict;

  const ByteView data = verdict.commandDataResult;
  // At least one byte must follow the command set, because `takeSpecialCheckByte` needs a last
  // byte to take. So 3 bytes of data are the least.
  if (data.size() <= kCommandSetLength) return refused(wrongLength, kKeys.wrongLength);
  Bytes payload = toBytes(data.subspan(kCommandSetLength));
  if (!takeSpecialCheckByte(payload, starts)) return refused(checksumMismatch, "GALog_CHS_CGC_4");
  // The command set goes into the details as text, so bytes 01 02 become "0102", and the payload
  // is left without it.
  return acceptedWith(payload, CommandSet{toHexUpper(data.first(kCommandSetLength))});
}

/// Card data and swipe errors have no length and no CRC, and only the engine knows their IDs.
bool isBareCardAnswer(std::uint8_t cCmdID, const CommandTable& commands) {
  // Searches by ID, not by name, so the first entry with this ID decides.
  const auto command = std::ranges::find(commands, cCmdID, &CommandTable::value_type::second);
  return command != commands.end() &&
         (contains(command->first, "kFormatID_") || contains(command->first, "kSwipeError_"));
}

Verdict checkC05Data(ByteView frame, SpecialCheckStarts starts) {
  const std::uint8_t id = frame[0];
  // 0xAA starts a stuffed frame, which is not for this check to complain about.
  const bool isSilent = id == kStuffingStart;
  Verdict verdict = checkUsualFrame(frame, {.checksumMismatch = isSilent ? "" : "GALog_CHS_C05"});
  if (isSilent && verdict.state == checksumMismatch) return {};

  // A reference, so that taking off the check byte also shortens the data in the returned verdict.
  Bytes& data = verdict.commandDataResult;
  // A refused verdict carries no data, so the special check is made on accepted frames only.
  const bool hasSpecialCheck = (id == 0x27 || id == 0x43) && !data.empty();
  // The check byte is already off when `data` is tested again. If it was the only byte, a mismatch
  // is not refused and the data is empty.
  if (hasSpecialCheck && !takeSpecialCheckByte(data, starts) && !data.empty()) {
    return refused(wrongLength, "GALog_CHS_CGC_5");
  }
  return verdict;
}

Verdict checkC06(ByteView frame) {
  // Without the start mark, two leading zero bytes give an empty verdict, and anything else is a
  // wrong shape.
  if (frame[0] != kC06Start) return startsWith(frame, Bytes{0, 0}) ? Verdict{} : refused(wrongShape);
  const ByteView body = frame.subspan(1);
  if (body.size() < kHeaderLength) return refused(wrongShape, "GALog_DLNM_C06_1");
  constexpr LogKeys kKeys{.checksumMismatch = "GALog_CHS_C06"};
  const bool isAcknowledgement = body[0] % 2 == 0;
  // An acknowledgement is its ID, one byte of data and a CRC, which the 4 bytes made sure of above
  // can hold.
  if (isAcknowledgement) return checkCounted(body, 1, 1, kKeys);
  // The end mark must be there, but may be anything.
  const Verdict verdict = checkUsualFrame(body.first(body.size() - 1), kKeys);
  // A data frame that is too short counts as a wrong shape, so C06 does not report `wrongLength`.
  return verdict.state == wrongLength ? refused(wrongShape) : verdict;
}

Verdict checkBareC08(ByteView frame, int subProtocolVersion) {
  constexpr LogKeys kKeys{"GALog_DLNM_C08_3", "GALog_CHS_C08_2"};
  // Needed for wrapped packets, whose content is empty if they are just 3 bytes long.
  if (frame.empty()) return refused(wrongLength);
  // The ID and the sub-protocol version together choose between a two-byte length at 2 and a
  // one-byte length at 1.
  return withId(frame[0], hasLongC08Length(frame[0], subProtocolVersion)
                              ? checkUsualFrame(frame, kKeys)
                              : checkCounted(frame, 2, readerAt(frame, 1).u8(), kKeys));
}

// These two have a fixed size, CRC included, and no length to read. Bytes after it are ignored.
bool isSwiperCommand(ByteView frame) {
  const auto isIntact = [frame](std::size_t length) {
    return frame.size() >= length && endsInCrc8(frame.first(length));
  };
  return (frame[0] == 0xF1 && isIntact(12)) || (frame[0] == 0xF2 && isIntact(15));
}

/// Empty for a frame that is dropped in silence.
ReceivedData readC11(ByteView frame) {
  // The special kinds have to be tried before the channel layout, which would take their first
  // bytes for flags, block numbers and a length.
  if (isSwiperCommand(frame)) return SwiperCommand{};
  if (containsBluetoothStartUpResponse(frame)) return BluetoothStartUpResponse{};
  if (isOldCommandProtocolPrefix(frame)) {
    return isValidOldCommandProtocol(frame) ? OldFirmwareFrame{toBytes(frame)} : ReceivedData{};
  }
  if (frame.size() <= kHeaderLength) return ChannelValidationError::format;
  Verdict verdict = checkUsualFrame(frame);
  // A frame shorter than its length says is dropped, while a wrong CRC is reported.
  if (verdict.state == wrongLength) return {};
  if (verdict.state == checksumMismatch) return ChannelValidationError::crc;
  // Byte 0 holds two flags and the status; byte 1 holds two block numbers, so 0x31 means a maximum
  // of 3 and a current index of 1.
  return ChannelFrame{.firstByte = frame[0],
                      .isResend = (frame[0] & kChannelResend) != 0,
                      .isEncrypted = (frame[0] & kChannelEncrypted) != 0,
                      .maxBlockIndex = frame[1] >> 4,
                      .currentBlockIndex = frame[1] & 0x0F,
                      .channelStatus = frame[0] & kChannelStatusMask,
                      .channelData = std::move(verdict.commandDataResult),
                      .wholeReceivedData = toBytes(frame)};
}

}  // namespace

Verdict validateSignalResult_C01(ByteView frame) {
  // Escapes must go first, because the length and the CRC are taken over the plain bytes.
  const Bytes marked = withoutC01Escapes(frame);
  if (marked.size() < kHeaderLength || marked[0] != kC01Start) return refused(wrongShape);
  return withId(marked[1], checkMarkedC01(marked));
}

Verdict validateSignalResult_C03(ByteView frame, SpecialCheckStarts specialCheck) {
  constexpr std::uint8_t kWrapped = 0x20;
  constexpr LogKeys kKeys{"GALog_DLNM_C03_1", "GALog_CHS_C03_1"};
  const std::uint8_t id = frame[0];
  const auto whole = [&](Bytes data) { return WholeCommand{id, std::move(data), toBytes(frame)}; };
  // A frame that begins like this is accepted without a length or CRC test, and is its own data.
  if (startsWith(frame, Bytes{0xF2, 0x00, 0x3E})) return acceptedWith({}, whole(toBytes(frame)));

  // An acknowledgement has a one-byte length; other frames have two bytes, low byte first.
  Verdict verdict = id == kAckCommand ? checkCounted(frame, 2, readerAt(frame, 1).u8(), kKeys)
                                      : checkCounted(frame, 3, readerAt(frame, 1).u16le(), kKeys);
  // The inner data is copied into the new verdict before that replaces the one the view points
  // into.
  if (id == kWrapped && verdict.state == accepted) verdict = checkWrappedC03(verdict.commandDataResult, specialCheck);
  // Moves the data into the details, so `commandDataResult` is empty for an accepted frame. For a
  // wrapped frame the details keep the outer ID 0x20, while the verdict has the inner one.
  if (verdict.state == accepted) verdict.commandDataResultDict = whole(std::exchange(verdict.commandDataResult, {}));
  return withId(id, std::move(verdict));
}

Verdict validateSignalResult_C04(ByteView frame, const CheckContext& context) {
  const std::uint8_t id = frame[0];
  if (id == kZEzarerGenericCommand) return withId(id, checkZEzarerGenericCommand(frame, context.specialCheck));
  if (isBareCardAnswer(id, context.cmdSetDict)) return withId(id, acceptedWith(frame));
  // The mark pushes the length from byte 1 to byte 2, and the data starts right after it.
  const bool hasMark = (id == 0x99 || id == 0x1A) && readerAt(frame, 1).u8() == kZEzarerMark;
  const std::size_t lengthOffset = hasMark ? 2 : 1;
  return withId(id, checkCounted(frame, lengthOffset + 1, readerAt(frame, lengthOffset).u8(),
                                 {"GALog_DLNM_C04_3", "GALog_CHS_C04_2"}));
}

Verdict validateSignalResult_C05(ByteView frame, SpecialCheckStarts specialCheck) {
  constexpr std::uint8_t kStartUpAnswer = 0x66;
  const std::uint8_t id = frame[0];
  if (id == kStartUpAnswer) return withId(id, acceptedWith(frame));
  // Four bytes: the ID, two of data and the CRC.
  if (id == kAckCommand) return withId(id, checkCounted(frame, 1, 2, {"GALog_DLNM_C05_1", "GALog_CHS_C05"}));
  Verdict verdict = withId(id, checkC05Data(frame, specialCheck));
  // Set for refused frames too, and left without a value if the frame is a single byte.
  verdict.cResendByte = readerAt(frame, 1).u8();
  return verdict;
}

Verdict validateSignalResult_C06(ByteView frame) {
  Verdict verdict = checkC06(frame);
  // Byte 0 is the start mark, so the ID is byte 1. It is set whatever the outcome.
  verdict.cCmdID = readerAt(frame, 1).u8();
  return verdict;
}

Verdict validateSignalResult_C07(ByteView frame, const CheckContext& context) {
  const std::uint8_t id = frame[0];
  if (id == kAckCommand) return withId(id, checkCounted(frame, 2, 2, {"GALog_DLNM_C07_1", "GALog_CHS_7"}));
  // These IDs use the C04 layouts, so the command table in `context` matters for them too.
  if (id == kZEzarerGenericCommand || id == 0x00 || id == 0x23) return validateSignalResult_C04(frame, context);
  return withId(id, checkUsualFrame(frame, {"GALog_DLNM_C05_2_Sp", "GALog_CHS_C05_2_Sp"}));
}

Verdict validateSignalResult_C08(ByteView frame, int subProtocolVersion) {
  constexpr std::size_t kWrappingLength = 3;
  if (frame[0] != kC08DataPacket && frame[0] != kAckCommand) return checkBareC08(frame, subProtocolVersion);
  // Run over a whole intact frame, its checksum byte included, the checksum comes to 0.
  if (calculateC08_BleChecksum(frame) != 0) return refused(checksumMismatch, "GALog_CHS_C08_3");
  // Must come before the subtraction below, which would wrap around for a shorter frame. Two bytes
  // in front and one behind are cut off, so 10 bytes leave 7.
  if (frame.size() < kWrappingLength) return refused(wrongLength);
  const ByteView content = frame.subspan(2, frame.size() - kWrappingLength);
  return frame[0] == kAckCommand ? withId(kAckCommand, acceptedWith(content))
                                 : checkBareC08(content, subProtocolVersion);
}

Verdict validateSignalResult_C09(ByteView frame) { return withId(frame[0], acceptedWith(frame)); }

Verdict validateSignalResult_C10(ByteView frame) {
  // The ID is the second byte, so two bytes are the least. Nothing else is checked, and the whole
  // frame is the data.
  return frame.size() < 2 ? refused(wrongLength) : withId(frame[1], acceptedWith(frame));
}

Verdict validateSignalResult_C11(ByteView frame) {
  ReceivedData data = readC11(frame);
  if (std::holds_alternative<std::monostate>(data)) return {};
  // Format and CRC errors also arrive with the state `dictionary`, so only the details tell them
  // from a good frame.
  return {.state = dictionary, .commandDataResultDict = std::move(data)};
}

// Needs the first 4 bytes; until they are there, the answer is nothing. Length bytes 00 10 give 4
// + 16 + 1 = 21.
std::optional<std::size_t> getExpectedCommandLength_C11(ByteView start) {
  const auto length = readerAt(start, 2).u16be();
  if (!length) return std::nullopt;
  return kHeaderLength + *length + 1;
}

bool isOldCommandProtocolPrefix(ByteView frame) {
  if (startsWith(frame, Bytes{0x4E})) return true;
  // 0x4E counts only as the very first byte, while the other two beginnings may also follow a
  // stuffing start.
  const ByteView start = startsWith(frame, Bytes{kStuffingStart}) ? frame.subspan(1) : frame;
  return startsWith(start, Bytes{kInitAnswer}) || startsWith(start, Bytes{kAckCommand, kInitCommand});
}

bool isValidOldCommandProtocol(ByteView frame) {
  constexpr LogKeys kKeys{.checksumMismatch = "GALog_CHS_CGC_11"};
  // The stuffing has to go before any length is read or compared.
  const Bytes plain = removeByteStuffing(frame);
  if (plain.size() < kHeaderLength) return false;
  if (plain[0] == kAckCommand) return checkCounted(plain, 1, 2, kKeys).state == accepted;
  // Some readers count the CRC into the length of their answer to 0x50.
  const std::size_t length = *readerAt(plain, 2).u16be();
  // Such an answer with length 3 is 7 bytes long: a header of 4, 2 of data and the CRC. Taking 1
  // off the header length makes `checkCounted` cover 3 + 3 + 1, again 7 bytes.
  const bool countsCrc = plain[0] == kInitAnswer && plain.size() == kHeaderLength + length;
  return checkCounted(plain, kHeaderLength - (countsCrc ? 1 : 0), length, kKeys).state == accepted;
}

// Searches the hexadecimal text, so the response may have other bytes around it.
bool containsBluetoothStartUpResponse(ByteView data) { return contains(toHexUpper(data), kBluetoothStartUpResponse); }

}  // namespace tessaro::navok

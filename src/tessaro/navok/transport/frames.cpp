/*
 * Builds the byte sequences that go to a reader, format by format. A frame's fields are collected
 * in a `ByteWriter`, a CRC-8 is appended, and zero padding with a start byte goes around the
 * result, so the CRC covers neither. Some formats hand over to others: C11 sends its init command
 * as C05, and C07 chooses between C05, C04 and the ZEzarer frame by command ID. C10 and raw C05
 * commands get no CRC and no padding. Nothing is kept between calls.
 */
#include "tessaro/navok/transport/frames.h"

#include <algorithm>
#include <array>

#include "tessaro/core/checksum.h"
#include "tessaro/navok/peer_names.h"
#include "tessaro/navok/transport/conversions.h"

namespace tessaro::navok {
namespace {

constexpr std::uint8_t kStartByte = 0x01;

// Covers everything written so far, so a field that the CRC must include has to be written before
// this call.
Bytes withCrc(ByteWriter& body) { return body.u8(crc8(body.view())).take(); }

// With a padding of {3, 2}, the body AA becomes 00 00 00 01 AA 00 00.
Bytes padded(ByteView body, Padding padding) {
  return ByteWriter{}.fill(0, padding.numOfPreamble).u8(kStartByte).bytes(body).fill(0, padding.numOfDummy).take();
}

}  // namespace

Bytes getChannelData_C11(const ChannelCommand& command) {
  if (command.apiCommandID.empty()) return {};
  ByteWriter body;
  body.bytes(hexStringToBytes(command.apiCommandID)).u8(command.cCommandStatus);
  return withCrc(body.u16be(command.apiCommandData.size()).bytes(command.apiCommandData));
}

// A block is already a slice of a finished API frame; wrapping it again would put one frame inside
// another.
Bytes channelPayload(const ChannelCommand& command) {
  return isDataBlock(command) ? command.apiCommandData : getChannelData_C11(command);
}

Bytes getWholeCommandData_C11(const ChannelCommand& command) {
  if (command.apiCommandID == kInitCommandID) {
    return getWholeCommandData_C05(kInitCommand, command.isResend, command.apiCommandData, kAudioPadding,
                                   kNewCommandFormat);
  }
  const Bytes payload = channelPayload(command);
  ByteWriter body;
  // Goes in first and before the CRC is taken, so the CRC covers it.
  if (command.isAudioCommand) body.u8(kVolumeByte);
  body.u8((command.isRequireChannelEncryption ? kChannelEncrypted : 0) | (command.isResend ? kChannelResend : 0) |
          command.intChannelStatus);
  // Four bits for each index: a highest index of 2 and a current one of 1 give 0x21.
  body.u8(command.maxBlockIndex << 4 | command.currentBlockIndex);
  const Bytes frame = withCrc(body.u16be(payload.size()).bytes(payload));
  return command.isAudioCommand ? padded(frame, kAudioPadding) : frame;
}

Bytes getWholeCommandData_C01(ByteView dataOut) {
  ByteWriter marked;
  marked.u8(kC01Start);
  // The CRC is taken over the unescaped bytes and is then escaped like the data. The data 9B
  // travels as 9B 00 D6 9B, the CRC, B9; only the outer marks stay bare.
  for (const std::uint8_t byte : withCrc(ByteWriter{}.u8(0).bytes(dataOut))) {
    if (isRequireAppendEscapeChar(byte)) marked.u8(kC01Escape);
    marked.u8(byte);
  }
  return padded(marked.u8(kC01End).view(), {.numOfPreamble = 16, .numOfDummy = 5});
}

Bytes getWholeCommandData_C03(std::uint8_t cCmdID, ByteView dataOut) {
  // The low byte of the length comes first here, unlike in the other two-byte lengths: 300 is 2C
  // 01.
  return padded(withCrc(ByteWriter{}.u8(cCmdID).u16le(dataOut.size()).bytes(dataOut)),
                {.numOfPreamble = 3, .numOfDummy = 2});
}

Bytes getWholeCommandData_C04(std::uint8_t cCmdID, ByteView dataOut) {
  // These two commands carry 0xFF in place of their length.
  const bool statesNoLength = cCmdID == 0x1B || cCmdID == 0x21;
  return padded(withCrc(ByteWriter{}.u8(cCmdID).u8(statesNoLength ? 0xFF : dataOut.size()).bytes(dataOut)),
                {.numOfPreamble = 80, .numOfDummy = 1});
}

Bytes getWholeCommandData_C05(std::uint8_t cCmdID, bool isResend, ByteView dataOut, Padding padding,
                              int commandFormat) {
  constexpr std::uint8_t kNewFormatBit = 0x80;
  if (cCmdID == kRawCommand) return toBytes(dataOut);
  ByteWriter body;
  body.u8(cCmdID);
  // An acknowledgement has neither flags nor length. For the others, a resend in the new format
  // has the flag byte 0x81.
  if (cCmdID != kAckCommand) {
    body.u8((commandFormat == kNewCommandFormat ? kNewFormatBit : 0) | (isResend ? 1 : 0)).u16be(dataOut.size());
  }
  const Bytes frame = withCrc(body.bytes(dataOut));
  // Without a preamble the start byte is left out as well, and only the trailing zeros are added.
  if (padding.numOfPreamble > 0) return padded(frame, padding);
  return ByteWriter{}.bytes(frame).fill(0, padding.numOfDummy).take();
}

Bytes getWholeCommandData_C06(std::uint8_t cCmdID, bool isResend, ByteView dataOut) {
  constexpr std::uint8_t kEnd = 0x03;
  ByteWriter body;
  // An acknowledgement is exactly two bytes of the data, with zero for a missing one.
  if (cCmdID == kAckCommand) {
    ByteReader data(dataOut);
    body.u8(data.u8().value_or(0));
    body.u8(data.u8().value_or(0));
  } else {
    body.u8(cCmdID).u8(isResend ? 1 : 0).u16be(dataOut.size()).bytes(dataOut);
  }
  return padded(ByteWriter{}.u8(kC06Start).bytes(withCrc(body)).u8(kEnd).view(), {.numOfPreamble = 8, .numOfDummy = 1});
}

Bytes getWholeCommandData_C07(std::uint8_t cCmdID, bool isResend, ByteView dataOut) {
  constexpr std::array<std::uint8_t, 5> kFramedAsC05{0x08, 0x26, 0x28, 0x78, 0x7A};
  if (std::ranges::count(kFramedAsC05, cCmdID) > 0) {
    return getWholeCommandData_C05(cCmdID, isResend, dataOut, kAudioPadding, 0);
  }
  if (cCmdID == kZEzarerGenericCommand) return getWholeCommandData_ZEzarerGenericCommand(0, dataOut);
  return getWholeCommandData_C04(cCmdID, dataOut);
}

Bytes getWholeCommandData_C08(std::uint8_t cCmdID, ByteView dataOut, Padding padding, int subProtocolVersion) {
  ByteWriter body;
  body.u8(cCmdID);
  // The long form is a zero and two length bytes: 300 becomes 00 01 2C.
  if (hasLongC08Length(cCmdID, subProtocolVersion)) {
    body.u8(0).u16be(dataOut.size());
  } else {
    body.u8(dataOut.size());
  }
  return padded(withCrc(body.bytes(dataOut)), padding);
}

Bytes getWholeCommandData_C10(std::uint8_t cCmdID, ByteView dataOut) {
  return ByteWriter{}.u8(0).u8(cCmdID).u16be(dataOut.size()).bytes(dataOut).take();
}

Bytes getWholeCommandData_ZEzarerGenericCommand(std::uint16_t cmdSetID, ByteView dataOut) {
  ByteWriter body;
  body.u8(kZEzarerGenericCommand).u8(kZEzarerMark).fill(0, 2);
  // The length counts the two bytes of `cmdSetID` too, so five data bytes give 7.
  body.u16be(sizeof cmdSetID + dataOut.size()).u16be(cmdSetID).bytes(dataOut);
  return padded(withCrc(body), kAudioPadding);
}

}  // namespace tessaro::navok

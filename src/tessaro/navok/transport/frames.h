// The frames that go to a reader, one function for each format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/transport/messages.h"

namespace tessaro::navok {

/// `ChannelCommand::apiCommandID` of the two commands that do not travel in a channel frame.
inline constexpr std::string_view kInitCommandID = "50";
inline constexpr std::string_view kRawCommandID = "55";

/// The API frame alone (ID, status, length, data, CRC-8), for cutting into blocks. Empty for a command without an ID.
Bytes getChannelData_C11(const ChannelCommand& command);
/// What the channel frame carries: a ready-cut block, the API frame, or nothing for an acknowledgement.
Bytes channelPayload(const ChannelCommand& command);
inline bool isDataBlock(const ChannelCommand& command) {
  return command.maxBlockIndex > 0 && !command.apiCommandData.empty();
}
Bytes getWholeCommandData_C11(const ChannelCommand& command);

/// The zero bytes around a frame: before it for the reader to lock on to, after it to push the last bits through.
struct Padding {
  std::size_t numOfPreamble = 0;
  std::size_t numOfDummy = 0;
};
inline constexpr Padding kAudioPadding{16, 1};

Bytes getWholeCommandData_C01(ByteView dataOut);
Bytes getWholeCommandData_C03(std::uint8_t cCmdID, ByteView dataOut);
Bytes getWholeCommandData_C04(std::uint8_t cCmdID, ByteView dataOut);
Bytes getWholeCommandData_C05(std::uint8_t cCmdID, bool isResend, ByteView dataOut, Padding padding, int commandFormat);
Bytes getWholeCommandData_C06(std::uint8_t cCmdID, bool isResend, ByteView dataOut);
Bytes getWholeCommandData_C07(std::uint8_t cCmdID, bool isResend, ByteView dataOut);
Bytes getWholeCommandData_C08(std::uint8_t cCmdID, ByteView dataOut, Padding padding, int subProtocolVersion);
Bytes getWholeCommandData_C10(std::uint8_t cCmdID, ByteView dataOut);
Bytes getWholeCommandData_ZEzarerGenericCommand(std::uint16_t cmdSetID, ByteView dataOut);

// The marks of format C01, in both directions.
inline constexpr std::uint8_t kC01Start = 0x9B;
inline constexpr std::uint8_t kC01End = 0xB9;
inline constexpr std::uint8_t kC01Escape = 0xD6;
constexpr bool isRequireAppendEscapeChar(std::uint8_t byte) {
  return byte == kC01Start || byte == kC01End || byte == kC01Escape;
}

/// Whether a frame of format C08 has a three-byte length, in both directions.
constexpr bool hasLongC08Length(std::uint8_t cCmdID, int subProtocolVersion) {
  return subProtocolVersion == 1 && (cCmdID == 0xD0 || cCmdID == 0xD1);
}

inline constexpr std::uint8_t kC06Start = 0x02;
inline constexpr std::uint8_t kZEzarerGenericCommand = 0x22;
/// Stands where other frames have a resend byte, and is what the CRC of a ZEzarer frame covers in that place.
inline constexpr std::uint8_t kZEzarerMark = 0xFF;
/// Tells the reader how loud to answer.
inline constexpr std::uint8_t kVolumeByte = 0x10;

// The header byte of a channel frame, in both directions.
inline constexpr std::uint8_t kChannelEncrypted = 0x80;
inline constexpr std::uint8_t kChannelResend = 0x40;
inline constexpr std::uint8_t kChannelStatusMask = 0x07;

}  // namespace tessaro::navok

// The frames that go to a reader, one function for each format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/transport/messages.h"

namespace tessaro::navok {

/// The API frame alone (ID, status, length, data, CRC-8), for cutting into blocks. Empty for a command without an ID.
Bytes getChannelData_C11(const ChannelCommand& command);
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

inline constexpr std::uint8_t kZEzarerGenericCommand = 0x22;

}  // namespace tessaro::navok

// What an engine hands to the transport, and what it gets back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "tessaro/core/bytes.h"

namespace tessaro::navok {

/// Names a family of readers, and with it the signal settings, the frame format and the check of received frames.
/// Every value from 0 to 13 is a family; those without a name here have no engine in this library.
enum class ClientCode : std::int32_t { unbound = 2, oldFirmware = 4, currentFirmware = 13 };

/// A command of current firmware, one block of a long one, or (with no ID) a channel acknowledgement.
struct ChannelCommand {
  /// Four hexadecimal digits. "50" goes out in the one-byte-ID form, which every reader understands.
  std::string apiCommandID;
  /// The TLV data; or, when `maxBlockIndex` is above 0, a ready-cut slice of the API frame.
  Bytes apiCommandData;
  std::uint8_t cCommandStatus = 0;
  /// 0 to 7. An acknowledgement with any status but 0 is a NACK.
  std::uint8_t intChannelStatus = 0;
  int currentBlockIndex = 0;  ///< 0 to 15.
  int maxBlockIndex = 0;      ///< 0 to 15.
  bool isResend = false;
  /// Adds the preamble, volume and dummy bytes, without which a reader cannot hear the frame.
  bool isAudioCommand = false;
  /// Only sets the bit: the caller encrypts.
  bool isRequireChannelEncryption = false;
  bool isFSK = false;
  /// Whether the debug text shows the whole frame or only its payload.
  bool isLogChannelCommand = true;
};

/// The command format that marks a one-byte-ID frame as the newer kind.
inline constexpr int kNewCommandFormat = 0x50;

/// An intact frame from a reader of current firmware.
struct ChannelFrame {
  std::uint8_t firstByte = 0;
  bool isResend = false;
  bool isEncrypted = false;
  int maxBlockIndex = 0;
  int currentBlockIndex = 0;
  int channelStatus = 0;
  Bytes channelData;
  Bytes wholeReceivedData;

  bool operator==(const ChannelFrame&) const = default;
};

/// The transport itself never reports `length`: a frame that is cut short is dropped in silence.
enum class ChannelValidationError { format, crc, length };

/// The answer of a reader that has only a magnetic head.
struct SwiperCommand {
  bool operator==(const SwiperCommand&) const = default;
};

struct BluetoothStartUpResponse {
  bool operator==(const BluetoothStartUpResponse&) const = default;
};

/// An intact one-byte-ID frame, heard while listening for current firmware.
struct OldFirmwareFrame {
  Bytes oldCommandData;  ///< As received.

  bool operator==(const OldFirmwareFrame&) const = default;
};

/// An accepted frame of client codes 1 and 2.
struct WholeCommand {
  std::uint8_t cCmdID = 0;
  Bytes data;
  Bytes wholeCommandResult;

  bool operator==(const WholeCommand&) const = default;
};

/// Goes with the payload of a ZEzarer generic command.
struct CommandSet {
  std::string cmdSetID;  ///< Four hexadecimal digits.

  bool operator==(const CommandSet&) const = default;
};

/// What a frame says besides its ID and payload. Under client code 13 this is all there is, and it is never empty.
using ReceivedData = std::variant<std::monostate, ChannelFrame, ChannelValidationError, SwiperCommand,
                                  BluetoothStartUpResponse, OldFirmwareFrame, WholeCommand, CommandSet>;

struct CommandHistoryEntry {
  std::uint8_t cCmdID = 0;
  bool isReceived = false;
  /// Only in entries of sent commands.
  std::optional<bool> isResend;
  /// Only in entries of one-byte-ID commands sent over Bluetooth classic.
  std::optional<bool> isSentAck;
  /// Stands in for `cCmdID` in the entry of a `ChannelCommand`.
  std::optional<std::string> apiCommandID;

  bool operator==(const CommandHistoryEntry&) const = default;
};

/// An engine's commands by name. Only the frame check of client codes 0, 6 and 9 reads it.
using CommandTable = std::map<std::string, int, std::less<>>;

}  // namespace tessaro::navok

// The reader's side of the MPI wire, written apart from the library's so that a mistake there is not mirrored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro::sim::mpi {

// Commands, by CLA and INS.
inline constexpr std::uint16_t kSelectFile = 0x00A4;
inline constexpr std::uint16_t kReadBinary = 0x00B0;
inline constexpr std::uint16_t kStreamBinary = 0x00D7;
inline constexpr std::uint16_t kResetDevice = 0xD000;
inline constexpr std::uint16_t kGetConfiguration = 0xD001;
inline constexpr std::uint16_t kGetDeviceInfo = 0xD002;
inline constexpr std::uint16_t kSystemClock = 0xD010;
inline constexpr std::uint16_t kCardStatus = 0xD060;
inline constexpr std::uint16_t kBatteryStatus = 0xD062;
inline constexpr std::uint16_t kSystemLog = 0xD0E1;
inline constexpr std::uint16_t kAbort = 0xD0FF;
inline constexpr std::uint16_t kDisplayText = 0xD201;
inline constexpr std::uint16_t kSpool = 0xD2A3;
inline constexpr std::uint16_t kStartContactless = 0xDEC1;
inline constexpr std::uint16_t kStartTransaction = 0xDED1;
inline constexpr std::uint16_t kContinueTransaction = 0xDED2;
inline constexpr std::uint16_t kOnlinePin = 0xDED6;
inline constexpr std::uint16_t kP2peStatus = 0xEEE0;

// Status words.
inline constexpr std::uint16_t kSuccess = 0x9000;
inline constexpr std::uint16_t kNotAllowedNow = 0x6985;
inline constexpr std::uint16_t kBadData = 0x6A80;
inline constexpr std::uint16_t kFileNotFound = 0x6A82;
inline constexpr std::uint16_t kUnknownCommand = 0x6D00;
inline constexpr std::uint16_t kNoCard = 0x9F23;
inline constexpr std::uint16_t kApplicationBlocked = 0x9F25;
inline constexpr std::uint16_t kCardBlocked = 0x9F30;
inline constexpr std::uint16_t kAborted = 0x9F41;
inline constexpr std::uint16_t kCardWasDipped = 0x9F43;
inline constexpr std::uint16_t kCardWasSwiped = 0x9F44;
inline constexpr std::uint16_t kTapFailed = 0x9FC2;

Bytes concat(std::initializer_list<Bytes> pieces);
Bytes tlv(std::uint32_t tag, ByteView value);
Bytes tlv(std::uint32_t tag, std::string_view text);
/// The value of the first object with that tag, at any depth.
std::optional<Bytes> find(ByteView objects, std::uint32_t tag);

struct Reply {
  Bytes body;
  std::uint16_t status = kSuccess;
  bool unsolicited = false;
};

inline constexpr std::size_t kMaxFrameBody = 252;
/// One frame, or a chain of them if the body is longer than `maxBody`.
Bytes frames(const Reply& reply, std::size_t maxBody = kMaxFrameBody, std::uint8_t nad = 1);

struct Command {
  std::uint8_t nad = 0;
  /// CLA and INS.
  std::uint16_t code = 0;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  Bytes data;
  std::optional<std::uint8_t> le;
  /// The unframed bytes that followed a stream command.
  Bytes streamed;

  std::optional<Bytes> find(std::uint32_t tag) const { return mpi::find(data, tag); }
  /// The object's value as a big-endian number; 0 if it is missing.
  std::size_t number(std::uint32_t tag) const;
};

/// Cuts what the host writes into commands.
class CommandDecoder {
 public:
  void append(ByteView bytes) { tessaro::append(pending_, bytes); }
  /// Skips, and counts, frames whose PCB, LEN, Lc or LRC is wrong.
  std::optional<Command> next();
  int badFrames() const { return badFrames_; }
  /// Drops an incomplete command.
  void reset();

 private:
  Bytes take(std::size_t count);

  Bytes pending_;
  /// Decoded, but still to be followed by `streamSize_` bytes.
  std::optional<Command> current_;
  std::size_t streamSize_ = 0;
  int badFrames_ = 0;
};

}  // namespace tessaro::sim::mpi

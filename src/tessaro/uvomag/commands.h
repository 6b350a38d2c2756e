// The frames that are sent to a reader and to its bootloader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessaro/core/bytes.h"

namespace tessaro::uvomag {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;

enum class Command {
  getVersion,
  getSettings,
  enableTdes,
  enableAes,
  defaultGeneralSettings,
  getSerialNumber,
  getNextKsn,
  enableErrNotification,
  disableErrNotification,
  enableExpDate,
  disableExpDate,
  enableForceEncryption,
  disableForceEncryption,
  resetBaudRate,  ///< Also opens the channel to a reader that is being connected.
  getAuthentication,
};

/// STX, the body, ETX and the check byte.
Bytes commandFrame(ByteView body);
Bytes commandFrame(Command command);
Bytes prePanFrame(std::uint8_t digits);
/// Clearing the buffer takes these two, in this order.
Bytes firstClearBufferFrame();
Bytes secondClearBufferFrame();

/// A firmware file, and how it is sent.
struct Firmware {
  enum class Kind { plain, encrypted };

  /// A block's number is one byte.
  static constexpr std::size_t kMostBlocks = 256;
  /// Stands where a block's number would, in the checksum frame and its acknowledgement.
  static constexpr std::uint8_t kChecksumMark = 0xEE;

  std::size_t entrySize() const { return kind == Kind::plain ? 8 : 24; }
  std::size_t blockSize() const { return kind == Kind::plain ? 256 : 258; }
  std::size_t blockCount() const { return file.size() / blockSize(); }
  bool hasValidSize() const;

  Bytes entryFrame() const;
  Bytes blockFrame(std::size_t index) const;
  Bytes checksumFrame() const;

  Kind kind = Kind::plain;
  /// Opens the bootloader. Empty if the caller gave none.
  Bytes entry;
  Bytes file;
};

}  // namespace tessaro::uvomag

/*
 * Builds the byte frames for the reader and hands them back for the caller to send. Commands,
 * settings and the request to enter the bootloader share one envelope of start byte, body, end
 * byte and check byte. Firmware blocks and the closing checksum go without it and begin with a
 * two-byte prefix instead.
 */
#include "tessaro/uvomag/commands.h"

#include <algorithm>
#include <array>
#include <optional>

#include "tessaro/core/checksum.h"

namespace tessaro::uvomag {
namespace {

constexpr std::uint8_t kRead = 'R';
constexpr std::uint8_t kSet = 'S';

constexpr std::uint8_t kPrePanFunction = 0x49;
constexpr std::uint8_t kBootloaderFunction = 0x70;
constexpr std::uint8_t kClearBufferFunction = 0xD1;

constexpr std::uint16_t kBootloaderPrefix = 0x5A9A;
constexpr std::uint16_t kCrcStart = 0xFFFF;

struct BuiltInCommand {
  Command command;
  std::uint8_t letter;
  std::uint8_t function;
  std::optional<std::uint8_t> value = std::nullopt;
};

constexpr std::array kBuiltInCommands{
    BuiltInCommand{Command::getVersion, kRead, 0x22},
    BuiltInCommand{Command::getSettings, kRead, 0x1F},
    BuiltInCommand{Command::enableTdes, kSet, 0x4C, '1'},
    BuiltInCommand{Command::enableAes, kSet, 0x4C, '2'},
    BuiltInCommand{Command::defaultGeneralSettings, kSet, 0x18},
    BuiltInCommand{Command::getSerialNumber, kRead, 0x4E},
    BuiltInCommand{Command::getNextKsn, kRead, 0x51},
    BuiltInCommand{Command::enableErrNotification, kSet, 0x19, '4'},
    BuiltInCommand{Command::disableErrNotification, kSet, 0x19, '0'},
    BuiltInCommand{Command::enableExpDate, kSet, 0x50, '1'},
    BuiltInCommand{Command::disableExpDate, kSet, 0x50, '0'},
    BuiltInCommand{Command::enableForceEncryption, kSet, 0x84, '3'},
    BuiltInCommand{Command::disableForceEncryption, kSet, 0x84, '0'},
    BuiltInCommand{Command::resetBaudRate, kSet, 0x41, '5'},
    BuiltInCommand{Command::getAuthentication, kRead, 0x80},
};

// The length takes one byte, so a value can have at most 255 bytes.
Bytes setFrame(std::uint8_t function, ByteView value) {
  return commandFrame(ByteWriter{}.u8(kSet).u8(function).u8(value.size()).bytes(value).view());
}

/// The value is a count, and then that many bytes of what a reader's own lead-in looks like.
Bytes clearBufferFrame(std::uint8_t count) {
  constexpr std::uint8_t kFiller = 0x55;
  constexpr std::uint8_t kStartByte = 0x66;
  // The start byte is among those counted: for 15, the count is followed by fourteen fillers and
  // the start byte, a value of 16 bytes. The count must be at least 1.
  return setFrame(kClearBufferFunction, ByteWriter{}.u8(count).fill(kFiller, count - 1).u8(kStartByte).view());
}

}  // namespace

Bytes commandFrame(ByteView body) {
  ByteWriter frame;
  frame.u8(kStx).bytes(body).u8(kEtx);
  // The check byte covers the start and end bytes as well as the body.
  return frame.u8(xorCheckByte(frame.view())).take();
}

Bytes commandFrame(Command command) {
  // The result is used unchecked, so a new command needs a row in the table.
  const BuiltInCommand& row = *std::ranges::find(kBuiltInCommands, command, &BuiltInCommand::command);
  // A row with a value gets a length byte, as in 'S', 4C, 01, '1' for enableTdes; one without is
  // just letter and function, as in 'R', 22 for getVersion.
  return row.value ? setFrame(row.function, Bytes{*row.value}) : commandFrame(Bytes{row.letter, row.function});
}

// Unlike the other settings, the reader takes this one as a number and not as a digit.
Bytes prePanFrame(std::uint8_t digits) { return setFrame(kPrePanFunction, Bytes{digits}); }

Bytes firstClearBufferFrame() { return clearBufferFrame(48); }
Bytes secondClearBufferFrame() { return clearBufferFrame(15); }

bool Firmware::hasValidSize() const {
  // blockFrame cuts out whole blocks and sends the index as one byte.
  return !file.empty() && file.size() % blockSize() == 0 && blockCount() <= kMostBlocks;
}

// The leading 0xFF is part of the value, which leaves room for 254 bytes of entry data.
Bytes Firmware::entryFrame() const { return setFrame(kBootloaderFunction, ByteWriter{}.u8(0xFF).bytes(entry).view()); }

Bytes Firmware::blockFrame(std::size_t index) const {
  // The index must lie below blockCount(), since value() throws when there is no such block.
  const ByteView block = slice(file, index * blockSize(), blockSize()).value();
  ByteWriter frame;
  frame.u16be(kBootloaderPrefix).u8(index).bytes(block);
  if (kind == Kind::plain) frame.u16be(crc16(block, kCrcStart));
  return frame.take();
}

Bytes Firmware::checksumFrame() const {
  ByteWriter frame;
  // The mark stands where a block frame has its index. The CRC that follows for plain firmware
  // runs over the whole file, not over the CRCs of the blocks.
  frame.u16be(kBootloaderPrefix).u8(kChecksumMark);
  if (kind == Kind::plain) frame.u16be(crc16(file, kCrcStart));
  return frame.take();
}

}  // namespace tessaro::uvomag

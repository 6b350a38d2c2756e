/*
 * Turns typed arguments into MPI command frames, keeping no state between calls and sending
 * nothing. A builder in MPICommandExecutor picks an Instruction, puts its arguments into Fields
 * and hands both to frame(), which lays out the command bytes. Commands with structured data take
 * a TLV object, for some of them made beforehand by the template functions here, and encoded()
 * turns it into the data field. Numbers checked against a limit, such as offsets and amounts, give
 * std::nullopt when they are too large, while plain parameters just lose their high bits.
 */
#include "tessaro/melvo/commands.h"

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/platform/documents/charset.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::melvo {
namespace {

/// CLA and INS.
enum class Instruction : std::uint16_t {
  selectFile = 0x00A4,
  readBinary = 0x00B0,
  streamBinary = 0x00D7,
  resetDevice = 0xD000,
  getConfiguration = 0xD001,
  getDeviceInfo = 0xD002,
  systemClock = 0xD010,
  cardStatus = 0xD060,
  keyboardStatus = 0xD061,
  batteryStatus = 0xD062,
  usbSerialDisconnect = 0xD0C0,
  cashDrawer = 0xD0D0,
  barcodeScanner = 0xD0D1,
  systemLog = 0xD0E1,
  abort = 0xD0FF,
  displayText = 0xD201,
  getNumericData = 0xD204,
  getSecurePan = 0xD25A,
  spool = 0xD2A3,
  configureImage = 0xD2B0,
  displayImage = 0xD2D2,
  getEmvHashValues = 0xDE01,
  getNextSequenceCounter = 0xDE02,
  startContactless = 0xDEC1,
  getContactlessHashValues = 0xDEC2,
  startTransaction = 0xDED1,
  continueTransaction = 0xDED2,
  onlinePin = 0xDED6,
  p2peStatus = 0xEEE0,
  p2peInitialise = 0xEEE1,
  p2peImport = 0xEEE2,
  p2peGetEncryptedData = 0xEEE3,
  p2peVerifyMac = 0xEEE4,
  p2peGetKsnForMac = 0xEEE5,
  p2peGetMacConfigurationFile = 0xEEE6,
};

/// Of P1 and P2 only the low byte is sent.
struct Fields {
  // Wide enough to take a caller's number or a shifted offset without a cast; frame() then cuts
  // it, so 0x1FF goes out as FF.
  std::uint64_t p1 = 0;
  std::uint64_t p2 = 0;
  Bytes data;
  // The length asked of the reply. Only readBinaryCommand sets it.
  OptionalByte le;
};

// Sizes in bytes of packed decimal, two digits to a byte: 6 bytes hold the 12 digits of an amount,
// 2 bytes the 4 of a currency code.
constexpr std::size_t kAmountSize = 6;
constexpr std::size_t kCurrencySize = 2;
constexpr std::uint64_t kMaxReadCount = 252;
// The short form spreads the offset over P1 and P2 and leaves the top bit of P1 clear, which makes
// 15 bits.
constexpr std::uint64_t kMaxShortReadOffset = 0x7FFF;
// The long form has 7 bits in P1 beside the flag, 8 in P2 and 8 in the data field, 23 in all.
constexpr std::uint64_t kMaxReadOffset = 0x7FFFFF;
constexpr std::uint64_t kLongReadOffsetFlag = 0x80;
constexpr std::size_t kStreamFieldSize = 3;
// The largest number that kStreamFieldSize bytes can hold, so the two must change together.
constexpr std::uint64_t kMaxStreamField = 0xFFFFFF;
constexpr std::uint64_t kMaxStreamTimeout = 0xFF;
constexpr std::uint64_t kUtf8TextFlag = 0x80;
constexpr std::uint64_t kSpoolImageP2 = 1;
constexpr std::uint64_t kSpoolPrintP1 = 2;

std::uint8_t lowByte(std::uint64_t number) { return static_cast<std::uint8_t>(number); }

// Widens the bool before the shift, so the result is either 0 or a 64-bit number with that one bit
// set.
std::uint64_t bit(bool isSet, int position) { return std::uint64_t{isSet} << position; }

// Splits the instruction into its two bytes: spool, 0xD2A3, becomes CLA D2 and INS A3. Fields that
// a builder leaves out give P1 and P2 of 0, no data and no le.
CommandFrame frame(NodeAddress nad, Instruction instruction, const Fields& fields = {}) {
  const auto code = static_cast<std::uint16_t>(instruction);
  return MPICommandCreator::commandWithCla(lowByte(code >> 8), lowByte(code), lowByte(fields.p1), lowByte(fields.p2),
                                           fields.data, fields.le, nad);
}

// Text that cannot be encoded turns into empty bytes, which the builders cannot tell from an empty
// text.
Bytes ascii(std::string_view text) { return platform::encodeText(text, platform::Charset::ascii).value_or(Bytes{}); }

// An absent object gives empty bytes, so builders with optional settings need no branch of their
// own.
Bytes encoded(const OptionalTLV& object) { return object ? MPITLVParser::encodeWithTLVObject(*object) : Bytes{}; }

MPITLVObject commandData(TLVList children) { return MPITLVObject::initWIthTag(tag::kCommandData, std::move(children)); }

MPITLVObject dateObject(platform::WallTime time) { return MPITLVObject::initWIthTag(tag::kDate, packedDate(time)); }

MPITLVObject timeObject(platform::WallTime time) { return MPITLVObject::initWIthTag(tag::kTime, packedTime(time)); }

// Gives nothing when the number has more digits than `size` bytes can hold. Currency code 826 in 2
// bytes is 08 26.
OptionalTLV numericObject(TagNumber tag, std::uint64_t number, std::size_t size) {
  const auto digits = toBcd(number, size);
  return digits ? OptionalTLV(MPITLVObject::initWIthTag(tag, *digits)) : std::nullopt;
}

// Writes the high byte first: 70000 is 01 11 70. The range is not checked here, so
// streamBinaryCommand compares with kMaxStreamField beforehand.
MPITLVObject streamField(TagNumber tag, std::uint64_t number) {
  return MPITLVObject::initWIthTag(tag, ByteWriter{}.bigEndian(number, kStreamFieldSize).view());
}

}  // namespace

// Both card interfaces share the same objects in the same order; a contact transaction has one
// more at the end.
OptionalTLV transactionTemplate(CardInterface interface, std::uint64_t type, std::uint64_t amount,
                                std::uint64_t currencyCode, platform::WallTime time) {
  const auto amountObject = numericObject(tag::kAmount, amount, kAmountSize);
  const auto currencyObject = numericObject(tag::kCurrencyCode, currencyCode, kCurrencySize);
  // Checked before anything is put together, so a number that is too long gives no template rather
  // than one with an object left out.
  if (!amountObject || !currencyObject) return std::nullopt;
  // Of the type only the low byte is carried, without a range check. Date and time come from the
  // same `time`, so they cannot fall on different sides of midnight.
  TLVList children{MPITLVObject::initWIthTag(tag::kTransactionType, lowByte(type)), *amountObject, *currencyObject,
                   dateObject(time), timeObject(time)};
  if (interface == CardInterface::contact) {
    children.push_back(MPITLVObject::initWIthTag(tag::kConfigureApplicationSelection, std::uint8_t{1}));
  }
  return commandData(std::move(children));
}

// The amount and currency code must fit as in transactionTemplate. The label and the track data go
// in as the bytes of their text, with no conversion or check.
OptionalTLV onlinePinTemplate(std::uint64_t amount, std::uint64_t currencyCode, std::string_view track2Data,
                              std::string_view labelText) {
  const auto amountObject = numericObject(tag::kAmount, amount, kAmountSize);
  const auto currencyObject = numericObject(tag::kCurrencyCode, currencyCode, kCurrencySize);
  if (!amountObject || !currencyObject) return std::nullopt;
  return commandData({*amountObject, MPITLVObject::initWIthTag(tag::kApplicationLabel, asBytes(labelText)),
                      MPITLVObject::initWIthTag(tag::kMaskedTrack2, asBytes(track2Data)), *currencyObject});
}

// Uses the same two objects as a transaction, so clock and transactions write their times alike.
MPITLVObject systemClockTemplate(platform::WallTime time) { return commandData({dateObject(time), timeObject(time)}); }

// The pattern gives only digits, so the text always converts.
Bytes packedDate(platform::WallTime time) { return *fromHex(platform::formatDate(time, "yyMMdd")); }
// Reading the decimal digits as hex packs them two to a byte: 14:05:09 is formatted as 140509 and
// becomes 14 05 09.
Bytes packedTime(platform::WallTime time) { return *fromHex(platform::formatDate(time, "HHmmss")); }

namespace MPICommandExecutor {

CommandFrame resetDeviceCommand(std::uint64_t resetType, NodeAddress nad) {
  return frame(nad, Instruction::resetDevice, {.p1 = resetType});
}

CommandFrame resetDeviceCommand(std::uint64_t resetType, std::uint64_t sizeOfMsd, std::string_view volumeLabel,
                                NodeAddress nad) {
  // For other reset types the size and label are dropped, and P2 and the data field stay empty as
  // in the shorter overload.
  if (resetType != kResetMassStorage) return resetDeviceCommand(resetType, nad);
  return frame(nad, Instruction::resetDevice, {.p1 = resetType, .p2 = sizeOfMsd, .data = ascii(volumeLabel)});
}

CommandFrame getConfigurationCommand(NodeAddress nad) { return frame(nad, Instruction::getConfiguration); }

CommandFrame getDeviceInfoCommand(NodeAddress nad) { return frame(nad, Instruction::getDeviceInfo); }

// Reading and setting share one instruction and differ only in the data field, so an absent clock
// makes this a read.
CommandFrame systemClockCommand(const OptionalTLV& clock, NodeAddress nad) {
  return frame(nad, Instruction::systemClock, {.data = encoded(clock)});
}

CommandFrame keyboardStatusCommand(std::uint64_t status, std::uint64_t backlightSetting, NodeAddress nad) {
  return frame(nad, Instruction::keyboardStatus, {.p1 = status, .p2 = backlightSetting});
}

CommandFrame batteryStatusCommand(bool flag, NodeAddress nad) {
  return frame(nad, Instruction::batteryStatus, {.p1 = flag});
}

CommandFrame usbSerialDisconnectCommand(NodeAddress nad) { return frame(nad, Instruction::usbSerialDisconnect); }

CommandFrame cashDrawerOpenCommand(bool open, NodeAddress nad) {
  return frame(nad, Instruction::cashDrawer, {.p1 = open});
}

CommandFrame barcodeScannerStatusCommand(bool enable, NodeAddress nad) {
  return frame(nad, Instruction::barcodeScanner, {.p1 = enable});
}

CommandFrame systemLogCommand(std::uint64_t mode, NodeAddress nad) {
  return frame(nad, Instruction::systemLog, {.p1 = mode});
}

CommandFrame selectFileCommand(std::uint64_t mode, std::string_view fileName, NodeAddress nad) {
  return frame(nad, Instruction::selectFile, {.p1 = mode, .data = ascii(fileName)});
}

// Picks one of two layouts by the offset. The count is the smallest of what is asked, what one
// read may return and what is left of the file.
CommandFrame readBinaryCommand(std::uint64_t fileSize, std::uint64_t offset, std::uint64_t size, NodeAddress nad) {
  // Must come before the subtraction below, which is unsigned and would wrap round to a huge
  // number for an offset past the end. An offset equal to the file size passes and gives a count
  // of 0.
  if (offset > kMaxReadOffset || offset > fileSize) return std::nullopt;
  // With a file of 600 bytes and a size of 256, offset 0 gives 252 and offset 504 gives 96. The
  // limit of 252 also keeps the cast to a byte from losing anything.
  const std::uint8_t count = lowByte(std::min({size, kMaxReadCount, fileSize - offset}));
  // Offset 0x1234 gives P1 12 and P2 34; frame() cuts the high bits off P2.
  if (offset <= kMaxShortReadOffset) {
    return frame(nad, Instruction::readBinary, {.p1 = offset >> 8, .p2 = offset, .le = count});
  }
  // The flag in P1 marks the long form, and the lowest byte of the offset moves to the data field.
  // Offset 0x012345 gives P1 81, P2 23 and data 45. The shift binds tighter than the |, so no
  // parentheses are needed.
  return frame(nad, Instruction::readBinary,
               {.p1 = kLongReadOffsetFlag | offset >> 16, .p2 = offset >> 8, .data = {lowByte(offset)}, .le = count});
}

// Only the announcement is built. The bytes themselves must be written after the frame, as
// streamBinary does.
CommandFrame streamBinaryCommand(bool needMd5sum, ByteView /*binary*/, std::uint64_t offset, std::uint64_t size,
                                 std::uint64_t timeout, NodeAddress nad) {
  // Larger numbers would lose their high bits in the fixed fields and announce the wrong length or
  // place, so they are refused. The limits themselves still pass.
  if (offset > kMaxStreamField || size > kMaxStreamField || timeout > kMaxStreamTimeout) return std::nullopt;
  const auto announcement = commandData({streamField(tag::kStreamOffset, offset), streamField(tag::kStreamSize, size),
                                         MPITLVObject::initWIthTag(tag::kStreamTimeout, lowByte(timeout))});
  return frame(nad, Instruction::streamBinary, {.p1 = needMd5sum, .data = encoded(announcement)});
}

CommandFrame displayTextCommand(std::string_view text, bool isFourRow, bool isBacklightOn, bool isUTF8Encoding,
                                NodeAddress nad) {
  // P1 is inverted: 0 means four rows. Backlight and UTF-8 together make P2 0x81. UTF-8 text goes
  // out byte for byte, while other text has to pass the ASCII conversion.
  return frame(nad, Instruction::displayText,
               {.p1 = !isFourRow,
                .p2 = bit(isBacklightOn, 0) | (isUTF8Encoding ? kUtf8TextFlag : 0),
                .data = isUTF8Encoding ? toBytes(text) : ascii(text)});
}

// The flag travels in P2 here and P1 stays 0, whereas configureImageCommand puts its value in P1.
CommandFrame displayImageCommand(bool flag, std::string_view filePath, NodeAddress nad) {
  return frame(nad, Instruction::displayImage, {.p2 = flag, .data = ascii(filePath)});
}

CommandFrame configureImageCommand(std::uint64_t value, std::string_view filePath, NodeAddress nad) {
  return frame(nad, Instruction::configureImage, {.p1 = value, .data = ascii(filePath)});
}

CommandFrame getNumericDataCommand(bool flag, bool isBacklightOn, const OptionalTLV& settings, NodeAddress nad) {
  return frame(nad, Instruction::getNumericData, {.p1 = flag, .p2 = isBacklightOn, .data = encoded(settings)});
}

CommandFrame getSecurePanCommand(bool flag, const OptionalTLV& settings, NodeAddress nad) {
  return frame(nad, Instruction::getSecurePan, {.p2 = flag, .data = encoded(settings)});
}

// Text, image and print share one instruction and are told apart by P1 and P2: 0 and 0 for text, 0
// and 1 for an image, 2 and 0 for print.
CommandFrame spoolTextCommand(std::string_view text, NodeAddress nad) {
  return frame(nad, Instruction::spool, {.data = toBytes(text)});
}

// Carries the name of the file, not the image. Unlike the other file names here it is not
// converted to ASCII, so its bytes go out unchanged.
CommandFrame spoolImageCommand(std::string_view fileName, NodeAddress nad) {
  return frame(nad, Instruction::spool, {.p2 = kSpoolImageP2, .data = toBytes(fileName)});
}

CommandFrame spoolPrintCommand(NodeAddress nad) { return frame(nad, Instruction::spool, {.p1 = kSpoolPrintP1}); }

// Packs the switches into P1, one bit each from bit 0 up. Events, ATR and track 2 give 1 + 2 + 8 =
// 0x0B, and all of them off gives 0.
CommandFrame cardStatusCommand(bool enableEvents, bool enableAtr, bool enableTrack1, bool enableTrack2,
                               bool enableTrack3, NodeAddress nad) {
  const std::uint64_t flags =
      bit(enableEvents, 0) | bit(enableAtr, 1) | bit(enableTrack1, 2) | bit(enableTrack2, 3) | bit(enableTrack3, 4);
  return frame(nad, Instruction::cardStatus, {.p1 = flags});
}

CommandFrame startTransactionCommand(const OptionalTLV& data, NodeAddress nad) {
  return frame(nad, Instruction::startTransaction, {.data = encoded(data)});
}

CommandFrame continueTransactionCommand(const OptionalTLV& data, NodeAddress nad) {
  return frame(nad, Instruction::continueTransaction, {.data = encoded(data)});
}

CommandFrame startContactlessTransactionCommand(const OptionalTLV& data, NodeAddress nad) {
  return frame(nad, Instruction::startContactless, {.data = encoded(data)});
}

CommandFrame abortCommand(NodeAddress nad) { return frame(nad, Instruction::abort); }

// P1 is fixed at 1; the details of the payment come from `data`, which onlinePinTemplate can make.
CommandFrame onlinePinCommand(const OptionalTLV& data, NodeAddress nad) {
  return frame(nad, Instruction::onlinePin, {.p1 = 1, .data = encoded(data)});
}

CommandFrame getNextTransactionSequenceCounterCommand(NodeAddress nad) {
  return frame(nad, Instruction::getNextSequenceCounter);
}

CommandFrame getEmvHashValuesCommand(NodeAddress nad) { return frame(nad, Instruction::getEmvHashValues); }

CommandFrame getContactlessHashValuesCommand(NodeAddress nad) {
  return frame(nad, Instruction::getContactlessHashValues);
}

CommandFrame p2peStatusCommand(NodeAddress nad) { return frame(nad, Instruction::p2peStatus); }

CommandFrame p2peInitialiseCommand(NodeAddress nad) { return frame(nad, Instruction::p2peInitialise); }

CommandFrame p2peImportCommand(NodeAddress nad) { return frame(nad, Instruction::p2peImport); }

// The data field is a bare list of the tags wanted, without lengths or values, unlike the encoded
// TLV objects that other commands carry.
CommandFrame p2peGetEncryptedDataCommand(NodeAddress nad) {
  return frame(nad, Instruction::p2peGetEncryptedData, {.data = {tag::kPan, tag::kTrack2EquivalentData}});
}

CommandFrame p2peVerifyMacCommand(const OptionalTLV& data, NodeAddress nad) {
  return frame(nad, Instruction::p2peVerifyMac, {.data = encoded(data)});
}

CommandFrame p2peGetKsnForMacCommand(NodeAddress nad) { return frame(nad, Instruction::p2peGetKsnForMac); }

CommandFrame p2peGetMacConfigurationFileCommand(const OptionalTLV& data, NodeAddress nad) {
  return frame(nad, Instruction::p2peGetMacConfigurationFile, {.data = encoded(data)});
}

}  // namespace MPICommandExecutor

}  // namespace tessaro::melvo

// The frame of each MPI command. Nothing here sends anything; command_executor.h does.
//
// A builder gives no frame when an argument does not fit. A name or text that has to be ASCII and is not goes out
// without a data field, and so does an absent TLV object.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tessaro/melvo/frame.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::melvo {

using OptionalTLV = std::optional<MPITLVObject>;

// The reader takes further values for each of these, which the builders pass through.
inline constexpr std::uint64_t kResetIdentify = 0;
inline constexpr std::uint64_t kResetApplyUpdate = 1;
inline constexpr std::uint64_t kResetMassStorage = 3;
inline constexpr std::uint64_t kSelectForReading = 0;
inline constexpr std::uint64_t kSelectForUpload = 1;
inline constexpr std::uint64_t kSystemLogPrepare = 0;
inline constexpr std::uint64_t kSystemLogFinish = 1;

enum class CardInterface { contact, contactless };

// The E0 templates that some commands carry. Amounts are in minor units and have at most 12 digits, currency codes at
// most 4; beyond that there is no template. Times are written in the local zone.

OptionalTLV transactionTemplate(CardInterface interface, std::uint64_t type, std::uint64_t amount,
                                std::uint64_t currencyCode, platform::WallTime time);
OptionalTLV onlinePinTemplate(std::uint64_t amount, std::uint64_t currencyCode, std::string_view track2Data,
                              std::string_view labelText);
MPITLVObject systemClockTemplate(platform::WallTime time);

/// A date as the card takes it, YYMMDD in the local zone, two digits to a byte.
Bytes packedDate(platform::WallTime time);
/// The time of day, HHMMSS in the local zone, two digits to a byte.
Bytes packedTime(platform::WallTime time);

namespace MPICommandExecutor {

// The device.

CommandFrame resetDeviceCommand(std::uint64_t resetType, NodeAddress nad = kMpiNode);
/// The size and the label count only with `kResetMassStorage`.
CommandFrame resetDeviceCommand(std::uint64_t resetType, std::uint64_t sizeOfMsd, std::string_view volumeLabel,
                                NodeAddress nad = kMpiNode);
CommandFrame getConfigurationCommand(NodeAddress nad = kMpiNode);
CommandFrame getDeviceInfoCommand(NodeAddress nad = kMpiNode);
/// Reads the clock, or with a template sets it.
CommandFrame systemClockCommand(const OptionalTLV& clock = {}, NodeAddress nad = kMpiNode);
CommandFrame keyboardStatusCommand(std::uint64_t status, std::uint64_t backlightSetting, NodeAddress nad = kMpiNode);
CommandFrame batteryStatusCommand(bool flag, NodeAddress nad = kMpiNode);
CommandFrame usbSerialDisconnectCommand(NodeAddress nad = kMpiNode);
CommandFrame cashDrawerOpenCommand(bool open, NodeAddress nad = kMpiNode);
CommandFrame barcodeScannerStatusCommand(bool enable, NodeAddress nad = kMpiNode);

// Files.

CommandFrame systemLogCommand(std::uint64_t mode, NodeAddress nad = kMpiNode);
CommandFrame selectFileCommand(std::uint64_t mode, std::string_view fileName, NodeAddress nad = kMpiNode);
/// Asks for at most 252 bytes, and none past the end. The offset has at most 23 bits and is not past the end.
CommandFrame readBinaryCommand(std::uint64_t fileSize, std::uint64_t offset, std::uint64_t size,
                               NodeAddress nad = kMpiNode);
/// Announces bytes that follow the frame unframed; `binary` is no part of it. Offset and size have at most 24 bits,
/// the time-out 8.
CommandFrame streamBinaryCommand(bool needMd5sum, ByteView binary, std::uint64_t offset, std::uint64_t size,
                                 std::uint64_t timeout, NodeAddress nad = kMpiNode);

// Display, keypad and printer.

CommandFrame displayTextCommand(std::string_view text, bool isFourRow, bool isBacklightOn, bool isUTF8Encoding,
                                NodeAddress nad = kMpiNode);
CommandFrame displayImageCommand(bool flag, std::string_view filePath, NodeAddress nad = kMpiNode);
CommandFrame configureImageCommand(std::uint64_t value, std::string_view filePath, NodeAddress nad = kMpiNode);
CommandFrame getNumericDataCommand(bool flag, bool isBacklightOn, const OptionalTLV& settings,
                                   NodeAddress nad = kMpiNode);
CommandFrame getSecurePanCommand(bool flag, const OptionalTLV& settings, NodeAddress nad = kMpiNode);
CommandFrame spoolTextCommand(std::string_view text, NodeAddress nad = kMpiNode);
CommandFrame spoolImageCommand(std::string_view fileName, NodeAddress nad = kMpiNode);
CommandFrame spoolPrintCommand(NodeAddress nad = kMpiNode);

// Cards and transactions.

CommandFrame cardStatusCommand(bool enableEvents, bool enableAtr, bool enableTrack1, bool enableTrack2,
                               bool enableTrack3, NodeAddress nad = kMpiNode);
CommandFrame startTransactionCommand(const OptionalTLV& data, NodeAddress nad = kMpiNode);
CommandFrame continueTransactionCommand(const OptionalTLV& data, NodeAddress nad = kMpiNode);
CommandFrame startContactlessTransactionCommand(const OptionalTLV& data, NodeAddress nad = kMpiNode);
CommandFrame abortCommand(NodeAddress nad = kMpiNode);
CommandFrame onlinePinCommand(const OptionalTLV& data, NodeAddress nad = kMpiNode);
CommandFrame getNextTransactionSequenceCounterCommand(NodeAddress nad = kMpiNode);
CommandFrame getEmvHashValuesCommand(NodeAddress nad = kMpiNode);
CommandFrame getContactlessHashValuesCommand(NodeAddress nad = kMpiNode);

// Point-to-point encryption.

CommandFrame p2peStatusCommand(NodeAddress nad = kMpiNode);
CommandFrame p2peInitialiseCommand(NodeAddress nad = kMpiNode);
CommandFrame p2peImportCommand(NodeAddress nad = kMpiNode);
/// Asks for the card number and track 2.
CommandFrame p2peGetEncryptedDataCommand(NodeAddress nad = kMpiNode);
CommandFrame p2peVerifyMacCommand(const OptionalTLV& data, NodeAddress nad = kMpiNode);
CommandFrame p2peGetKsnForMacCommand(NodeAddress nad = kMpiNode);
CommandFrame p2peGetMacConfigurationFileCommand(const OptionalTLV& data, NodeAddress nad = kMpiNode);

}  // namespace MPICommandExecutor

}  // namespace tessaro::melvo

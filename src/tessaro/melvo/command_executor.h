// Sends the MPI commands through a session, on that session's loop.
//
// Each operation queues its completion and writes its frame; some also return the frame. A command whose arguments do
// not fit in a frame is refused: nothing is queued or written, and the completion hears of the failure at once. The
// forms that take a delegate make it the session's and queue nothing, so their reply goes to whichever completion is
// oldest, or to none.
#pragma once

#include <memory>

#include "tessaro/melvo/callbacks.h"
#include "tessaro/melvo/commands.h"

namespace tessaro::melvo::MPICommandExecutor {

using Delegate = std::weak_ptr<MelvoManagerDelegate>;

// The device.

void resetDeviceWithResetType(std::uint64_t resetType, RawCompletion completion,
                              MelvoManager& manager = sharedManager());
CommandFrame resetDevice(std::uint64_t resetType, std::uint64_t sizeOfMsd, std::string_view volumeLabel,
                         RawCompletion completion, MelvoManager& manager = sharedManager());
CommandFrame resetDevice(Delegate delegate, std::uint64_t type, MelvoManager& manager = sharedManager());
void getSoftwareInfoWithCompletion(ModelCompletion<SoftwareInfo> completion, MelvoManager& manager = sharedManager());
void applyUpdateWithCompletion(SuccessCompletion completion, MelvoManager& manager = sharedManager());
void getConfigurationWithCompletion(ModelCompletion<VersionMap> completion, MelvoManager& manager = sharedManager());
void getDeviceCapabilitiesWithCompletion(ModelCompletion<VersionMap> completion,
                                         MelvoManager& manager = sharedManager());
void getSystemClockWithCompletion(ModelCompletion<platform::WallTime> completion,
                                  MelvoManager& manager = sharedManager());
/// Refused without a time.
void setSystemClock(std::optional<platform::WallTime> time, SuccessCompletion completion,
                    MelvoManager& manager = sharedManager());
void keyboardStatus(std::uint64_t status, std::uint64_t backlightSetting, RawCompletion completion,
                    MelvoManager& manager = sharedManager());
void batteryStatus(bool flag, BatteryCompletion completion, MelvoManager& manager = sharedManager());
CommandFrame usbSerialDisconnectWithCompletion(RawCompletion completion, MelvoManager& manager = sharedManager());
void queryCashDrawer(bool open, SuccessCompletion completion, MelvoManager& manager = sharedManager());
void barcodeScannerStatus(bool enable, SuccessCompletion completion, MelvoManager& manager = sharedManager());

// Files.

CommandFrame systemLog(std::uint64_t mode, RawCompletion completion, MelvoManager& manager = sharedManager());
CommandFrame selectFile(std::uint64_t mode, std::string_view fileName, RawCompletion completion,
                        MelvoManager& manager = sharedManager());
CommandFrame selectFile(Delegate delegate, std::uint64_t mode, std::string_view fileName,
                        MelvoManager& manager = sharedManager());
CommandFrame readBinary(std::uint64_t fileSize, std::uint64_t offset, std::uint64_t size, RawCompletion completion,
                        MelvoManager& manager = sharedManager());
CommandFrame readBinary(Delegate delegate, std::uint64_t fileSize, std::uint64_t offset, std::uint64_t size,
                        MelvoManager& manager = sharedManager());
/// Writes only the frame; the bytes are for the caller to write.
CommandFrame streamBinary(bool needMd5sum, ByteView binary, std::uint64_t offset, std::uint64_t size,
                          std::uint64_t timeout, RawCompletion completion, MelvoManager& manager = sharedManager());
/// Writes the frame and then all of the bytes.
void streamBinary(ByteView binary, std::uint64_t timeout, RawCompletion completion,
                  MelvoManager& manager = sharedManager());
/// Writes the frame and then all of the bytes.
CommandFrame streamBinary(Delegate delegate, bool needMd5sum, ByteView binary, std::uint64_t offset, std::uint64_t size,
                          std::uint64_t timeout, MelvoManager& manager = sharedManager());
/// The completion gets the reply that ended the upload. A file has less than 16 MiB.
void uploadBinary(Bytes binary, std::string_view name, RawCompletion completion,
                  MelvoManager& manager = sharedManager());
/// One download runs at a time: a later one that begins to read makes the earlier one fail.
void downloadSystemLogWithCompletion(ModelCompletion<Bytes> completion, MelvoManager& manager = sharedManager());

// Display, keypad and printer.

void displayText(std::string_view text, SuccessCompletion completion, MelvoManager& manager = sharedManager());
void displayImageNamed(std::string_view name, SuccessCompletion completion, MelvoManager& manager = sharedManager());
CommandFrame configureImage(std::uint64_t value, std::string_view filePath, RawCompletion completion,
                            MelvoManager& manager = sharedManager());
CommandFrame getNumericData(bool flag, bool isBacklightOn, const OptionalTLV& settings, RawCompletion completion,
                            MelvoManager& manager = sharedManager());
CommandFrame getSecurePan(bool flag, const OptionalTLV& settings, RawCompletion completion,
                          MelvoManager& manager = sharedManager());
void spoolTextWithString(std::string_view text, SpoolCompletion completion, MelvoManager& manager = sharedManager());
void spoolImageWithFileName(std::string_view fileName, SpoolCompletion completion,
                            MelvoManager& manager = sharedManager());
void spoolPrintWithCompletion(SpoolCompletion completion, MelvoManager& manager = sharedManager());

// Cards and transactions.

/// The reader answers only with events, so this queues nothing and completes at once with a success.
void cardStatus(bool enableEvents, bool enableAtr, bool enableTrack1, bool enableTrack2, bool enableTrack3,
                const RawCompletion& completion, MelvoManager& manager = sharedManager());
CommandFrame startTransaction(const OptionalTLV& data, RawCompletion completion,
                              MelvoManager& manager = sharedManager());
/// The amount is in minor units.
void startTransactionWithType(std::uint64_t type, std::uint64_t amount, std::uint64_t currencyCode,
                              RawCompletion completion, MelvoManager& manager = sharedManager());
void continueTransaction(const OptionalTLV& data, RawCompletion completion, MelvoManager& manager = sharedManager());
CommandFrame startContactlessTransaction(const OptionalTLV& data, RawCompletion completion,
                                         MelvoManager& manager = sharedManager());
void startContactlessTransactionWithType(std::uint64_t type, std::uint64_t amount, std::uint64_t currencyCode,
                                         RawCompletion completion, MelvoManager& manager = sharedManager());
/// A transaction command that is waiting gets its reply first.
CommandFrame abortWithCompletion(RawCompletion completion, MelvoManager& manager = sharedManager());
void onlinePinWithAmount(std::uint64_t amount, std::uint64_t currencyCode, std::string_view track2Data,
                         std::string_view labelText, ModelCompletion<OnlinePinResponse> completion,
                         MelvoManager& manager = sharedManager());
CommandFrame getNextTransactionSequenceCounterWithCompletion(RawCompletion completion,
                                                             MelvoManager& manager = sharedManager());
CommandFrame getEmvHashValuesWithCompletion(RawCompletion completion, MelvoManager& manager = sharedManager());
CommandFrame getContactlessHashValuesWithCompletion(RawCompletion completion, MelvoManager& manager = sharedManager());

// Point-to-point encryption.

void p2peStatusWithCompletion(ModelCompletion<P2PEStatus> completion, MelvoManager& manager = sharedManager());
CommandFrame p2peStatus(Delegate delegate, MelvoManager& manager = sharedManager());
void p2peInitialiseWithCompletion(SuccessCompletion completion, MelvoManager& manager = sharedManager());
CommandFrame p2peInitialise(Delegate delegate, MelvoManager& manager = sharedManager());
void p2peImportWithCompletion(SuccessCompletion completion, MelvoManager& manager = sharedManager());
CommandFrame p2peImport(Delegate delegate, MelvoManager& manager = sharedManager());
CommandFrame p2peGetEncryptedDataWithCompletion(RawCompletion completion, MelvoManager& manager = sharedManager());
CommandFrame p2peVerifyMac(const OptionalTLV& data, RawCompletion completion, MelvoManager& manager = sharedManager());
CommandFrame p2peGetKsnForMacWithCompletion(RawCompletion completion, MelvoManager& manager = sharedManager());
CommandFrame p2peGetMacConfigurationFile(const OptionalTLV& data, RawCompletion completion,
                                         MelvoManager& manager = sharedManager());

}  // namespace tessaro::melvo::MPICommandExecutor

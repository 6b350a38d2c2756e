/*
 * Turns each call on the manager into a call of the executor function for the same command, with
 * the manager itself added as the last argument. The executor needs it because the shared sending
 * steps work on a manager: they queue the completion on it and then write the frame through it.
 * Without a frame, those steps run the completion at once, so a caller must be ready for it before
 * the call returns. Nothing is checked, stored or returned here. Completions taken by value are
 * moved on.
 */
#include "tessaro/melvo/command_executor.h"
#include "tessaro/melvo/manager.h"

namespace tessaro::melvo {

void MelvoManager::resetDeviceWithResetType(std::uint64_t resetType, RawCompletion completion) {
  MPICommandExecutor::resetDeviceWithResetType(resetType, std::move(completion), *this);
}

void MelvoManager::getSoftwareInfoWithCompletion(ModelCompletion<SoftwareInfo> completion) {
  MPICommandExecutor::getSoftwareInfoWithCompletion(std::move(completion), *this);
}

void MelvoManager::applyUpdateWithCompletion(SuccessCompletion completion) {
  MPICommandExecutor::applyUpdateWithCompletion(std::move(completion), *this);
}

void MelvoManager::getConfigurationWithCompletion(ModelCompletion<VersionMap> completion) {
  MPICommandExecutor::getConfigurationWithCompletion(std::move(completion), *this);
}

void MelvoManager::getDeviceCapabilitiesWithCompletion(ModelCompletion<VersionMap> completion) {
  MPICommandExecutor::getDeviceCapabilitiesWithCompletion(std::move(completion), *this);
}

void MelvoManager::getSystemClockWithCompletion(ModelCompletion<platform::WallTime> completion) {
  MPICommandExecutor::getSystemClockWithCompletion(std::move(completion), *this);
}

// An empty time is passed on as it is, so what it means is settled in the executor.
void MelvoManager::setSystemClock(std::optional<platform::WallTime> time, SuccessCompletion completion) {
  MPICommandExecutor::setSystemClock(time, std::move(completion), *this);
}

// Both settings are numbers of the same type, so swapping them would still compile; the status
// goes first.
void MelvoManager::keyboardStatus(std::uint64_t status, std::uint64_t backlightSetting, RawCompletion completion) {
  MPICommandExecutor::keyboardStatus(status, backlightSetting, std::move(completion), *this);
}

void MelvoManager::batteryStatus(bool flag, BatteryCompletion completion) {
  MPICommandExecutor::batteryStatus(flag, std::move(completion), *this);
}

// The executor spells this command queryCashDrawer, so a search for that longer name misses this
// method.
void MelvoManager::queryCashDraw(bool open, SuccessCompletion completion) {
  MPICommandExecutor::queryCashDrawer(open, std::move(completion), *this);
}

void MelvoManager::barcodeScanStatus(bool enable, SuccessCompletion completion) {
  MPICommandExecutor::barcodeScannerStatus(enable, std::move(completion), *this);
}

// The bytes are moved on without a copy, but the name is only a view: the caller's text must stay
// alive at least until this returns.
void MelvoManager::uploadBinary(Bytes binary, std::string_view name, RawCompletion completion) {
  MPICommandExecutor::uploadBinary(std::move(binary), name, std::move(completion), *this);
}

void MelvoManager::downloadSystemLogWithCompletion(ModelCompletion<Bytes> completion) {
  MPICommandExecutor::downloadSystemLogWithCompletion(std::move(completion), *this);
}

void MelvoManager::displayText(std::string_view text, SuccessCompletion completion) {
  MPICommandExecutor::displayText(text, std::move(completion), *this);
}

void MelvoManager::displayImageNamed(std::string_view name, SuccessCompletion completion) {
  MPICommandExecutor::displayImageNamed(name, std::move(completion), *this);
}

void MelvoManager::spoolTextWithString(std::string_view text, SpoolCompletion completion) {
  MPICommandExecutor::spoolTextWithString(text, std::move(completion), *this);
}

void MelvoManager::spoolImageWithFileName(std::string_view fileName, SpoolCompletion completion) {
  MPICommandExecutor::spoolImageWithFileName(fileName, std::move(completion), *this);
}

// Printing is a command of its own; nothing here checks that text or an image was spooled before
// it.
void MelvoManager::spoolPrintWithCompletion(SpoolCompletion completion) {
  MPICommandExecutor::spoolPrintWithCompletion(std::move(completion), *this);
}

// The completion comes by constant reference, so it is passed on without a move and the caller's
// own stays usable. The five flags are positional and of one type: keep events, ATR and then
// tracks 1 to 3 in this order on both sides.
void MelvoManager::cardStatus(bool enableEvents, bool enableAtr, bool enableTrack1, bool enableTrack2,
                              bool enableTrack3, const RawCompletion& completion) {
  MPICommandExecutor::cardStatus(enableEvents, enableAtr, enableTrack1, enableTrack2, enableTrack3, completion, *this);
}

void MelvoManager::startTransactionWithType(std::uint64_t type, std::uint64_t amount, std::uint64_t currencyCode,
                                            RawCompletion completion) {
  MPICommandExecutor::startTransactionWithType(type, amount, currencyCode, std::move(completion), *this);
}

void MelvoManager::continueTransaction(const OptionalTLV& data, RawCompletion completion) {
  MPICommandExecutor::continueTransaction(data, std::move(completion), *this);
}

// Takes the same three numbers in the same order as startTransactionWithType.
void MelvoManager::startContactlessTransactionWithType(std::uint64_t type, std::uint64_t amount,
                                                       std::uint64_t currencyCode, RawCompletion completion) {
  MPICommandExecutor::startContactlessTransactionWithType(type, amount, currencyCode, std::move(completion), *this);
}

// A swap within the two numbers or within the two views would still compile: amount before
// currency code, track 2 data before label.
void MelvoManager::onlinePinWithAmount(std::uint64_t amount, std::uint64_t currencyCode, std::string_view track2Data,
                                       std::string_view labelText, ModelCompletion<OnlinePinResponse> completion) {
  MPICommandExecutor::onlinePinWithAmount(amount, currencyCode, track2Data, labelText, std::move(completion), *this);
}

void MelvoManager::p2peStatusWithCompletion(ModelCompletion<P2PEStatus> completion) {
  MPICommandExecutor::p2peStatusWithCompletion(std::move(completion), *this);
}

void MelvoManager::p2peInitialiseWithCompletion(SuccessCompletion completion) {
  MPICommandExecutor::p2peInitialiseWithCompletion(std::move(completion), *this);
}

void MelvoManager::p2peImportWithCompletion(SuccessCompletion completion) {
  MPICommandExecutor::p2peImportWithCompletion(std::move(completion), *this);
}

}  // namespace tessaro::melvo

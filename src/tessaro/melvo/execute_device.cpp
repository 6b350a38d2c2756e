/*
 * Sends the commands that concern the device itself and hands the replies to the caller. Each
 * function builds a frame addressed to the manager's current target device and passes it on with
 * the completion: send() for the raw reply, sendTyped() with a function that turns the reply into
 * a value, and sendForDelegate() for a delegate. Nothing is kept here between calls.
 */
#include "tessaro/melvo/command_executor.h"
#include "tessaro/melvo/replies.h"
#include "tessaro/melvo/sending.h"

namespace tessaro::melvo::MPICommandExecutor {

void resetDeviceWithResetType(std::uint64_t resetType, RawCompletion completion, MelvoManager& manager) {
  send(manager, resetDeviceCommand(resetType, manager.targetDevice()), std::move(completion));
}

// The size and label reach the frame only for kResetMassStorage; the builder drops them for other
// types.
CommandFrame resetDevice(std::uint64_t resetType, std::uint64_t sizeOfMsd, std::string_view volumeLabel,
                         RawCompletion completion, MelvoManager& manager) {
  return send(manager, resetDeviceCommand(resetType, sizeOfMsd, volumeLabel, manager.targetDevice()),
              std::move(completion));
}

CommandFrame resetDevice(Delegate delegate, std::uint64_t type, MelvoManager& manager) {
  return sendForDelegate(manager, resetDeviceCommand(type, manager.targetDevice()), std::move(delegate));
}

// There is no command of its own for this: the reset command with kResetIdentify is sent, and
// readSoftwareInfo takes the information from its reply.
void getSoftwareInfoWithCompletion(ModelCompletion<SoftwareInfo> completion, MelvoManager& manager) {
  sendTyped(manager, resetDeviceCommand(kResetIdentify, manager.targetDevice()), readSoftwareInfo,
            std::move(completion));
}

// Also a reset command, with a type of its own. The completion gets the success of the reply to
// that command, taken through the pointer to isSuccess.
void applyUpdateWithCompletion(SuccessCompletion completion, MelvoManager& manager) {
  sendTyped(manager, resetDeviceCommand(kResetApplyUpdate, manager.targetDevice()), &MPIResponseData::isSuccess,
            std::move(completion));
}

void getConfigurationWithCompletion(ModelCompletion<VersionMap> completion, MelvoManager& manager) {
  sendTyped(manager, getConfigurationCommand(manager.targetDevice()), readConfiguration, std::move(completion));
}

void getDeviceCapabilitiesWithCompletion(ModelCompletion<VersionMap> completion, MelvoManager& manager) {
  sendTyped(manager, getDeviceInfoCommand(manager.targetDevice()), readDeviceCapabilities, std::move(completion));
}

// Passing no clock is what makes this a read; setSystemClock uses the same instruction with a
// template.
void getSystemClockWithCompletion(ModelCompletion<platform::WallTime> completion, MelvoManager& manager) {
  sendTyped(manager, systemClockCommand(std::nullopt, manager.targetDevice()), readSystemClock, std::move(completion));
}

void setSystemClock(std::optional<platform::WallTime> time, SuccessCompletion completion, MelvoManager& manager) {
  // Without a time there must be no frame at all. Passing the empty optional on to
  // systemClockCommand would build a valid command that reads the clock instead of setting it.
  const auto frame = time ? systemClockCommand(systemClockTemplate(*time), manager.targetDevice()) : std::nullopt;
  sendTyped(manager, frame, &MPIResponseData::isSuccess, std::move(completion));
}

void keyboardStatus(std::uint64_t status, std::uint64_t backlightSetting, RawCompletion completion,
                    MelvoManager& manager) {
  send(manager, keyboardStatusCommand(status, backlightSetting, manager.targetDevice()), std::move(completion));
}

// The completion takes two values from one reply, so this uses send() with its own lambda instead
// of sendTyped(). The lambda owns the completion because the reply can come after this function
// has returned.
void batteryStatus(bool flag, BatteryCompletion completion, MelvoManager& manager) {
  send(manager, batteryStatusCommand(flag, manager.targetDevice()),
       [completion = std::move(completion)](MelvoManager&, const MPIResponseData& reply) {
         // A caller may pass an empty completion, which must not be called.
         if (!completion) return;
         completion(firstByteOfTag(reply.tlv(), tag::kBatteryData),
                    firstByteOfTag(reply.tlv(), tag::kBatteryPercentage));
       });
}

CommandFrame usbSerialDisconnectWithCompletion(RawCompletion completion, MelvoManager& manager) {
  return send(manager, usbSerialDisconnectCommand(manager.targetDevice()), std::move(completion));
}

// `open` becomes P1, 1 or 0, so the same command serves for both values.
void queryCashDrawer(bool open, SuccessCompletion completion, MelvoManager& manager) {
  sendTyped(manager, cashDrawerOpenCommand(open, manager.targetDevice()), &MPIResponseData::isSuccess,
            std::move(completion));
}

void barcodeScannerStatus(bool enable, SuccessCompletion completion, MelvoManager& manager) {
  sendTyped(manager, barcodeScannerStatusCommand(enable, manager.targetDevice()), &MPIResponseData::isSuccess,
            std::move(completion));
}

}  // namespace tessaro::melvo::MPICommandExecutor

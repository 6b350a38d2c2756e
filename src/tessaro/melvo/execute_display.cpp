/*
 * Sends the commands for the display, the keypad entry and the printer spool. Each function
 * addresses its frame to the manager's target device; those with a plain result let sendTyped()
 * convert the reply, while the others hand over the raw reply and return the frame from send().
 */
#include "tessaro/melvo/command_executor.h"
#include "tessaro/melvo/replies.h"
#include "tessaro/melvo/sending.h"

namespace tessaro::melvo::MPICommandExecutor {

// Fixes the layout to four rows with backlight and UTF-8, which gives P1 0 and P2 0x81. Because of
// the UTF-8 flag, text outside ASCII is kept.
void displayText(std::string_view text, SuccessCompletion completion, MelvoManager& manager) {
  sendTyped(manager,
            displayTextCommand(text, /*isFourRow=*/true, /*isBacklightOn=*/true, /*isUTF8Encoding=*/true,
                               manager.targetDevice()),
            &MPIResponseData::isSuccess, std::move(completion));
}

// The flag is fixed to true, so P2 is 1. The name goes through the ASCII conversion of the
// builder.
void displayImageNamed(std::string_view name, SuccessCompletion completion, MelvoManager& manager) {
  sendTyped(manager, displayImageCommand(true, name, manager.targetDevice()), &MPIResponseData::isSuccess,
            std::move(completion));
}

CommandFrame configureImage(std::uint64_t value, std::string_view filePath, RawCompletion completion,
                            MelvoManager& manager) {
  return send(manager, configureImageCommand(value, filePath, manager.targetDevice()), std::move(completion));
}

// Absent settings still give a command, only without a data field.
CommandFrame getNumericData(bool flag, bool isBacklightOn, const OptionalTLV& settings, RawCompletion completion,
                            MelvoManager& manager) {
  return send(manager, getNumericDataCommand(flag, isBacklightOn, settings, manager.targetDevice()),
              std::move(completion));
}

CommandFrame getSecurePan(bool flag, const OptionalTLV& settings, RawCompletion completion, MelvoManager& manager) {
  return send(manager, getSecurePanCommand(flag, settings, manager.targetDevice()), std::move(completion));
}

// The three spool functions read their replies with the same readSpoolResult, since they are
// variants of one instruction.
void spoolTextWithString(std::string_view text, SpoolCompletion completion, MelvoManager& manager) {
  sendTyped(manager, spoolTextCommand(text, manager.targetDevice()), readSpoolResult, std::move(completion));
}

// Only the name is sent, so the file has to be on the reader already.
void spoolImageWithFileName(std::string_view fileName, SpoolCompletion completion, MelvoManager& manager) {
  sendTyped(manager, spoolImageCommand(fileName, manager.targetDevice()), readSpoolResult, std::move(completion));
}

void spoolPrintWithCompletion(SpoolCompletion completion, MelvoManager& manager) {
  sendTyped(manager, spoolPrintCommand(manager.targetDevice()), readSpoolResult, std::move(completion));
}

}  // namespace tessaro::melvo::MPICommandExecutor

/*
 * Runs a firmware update in three stages: bring the reader into its bootloader, send the blocks in
 * order, then have the checksum confirmed. Each step returns an outcome that ends the update, or
 * nullopt to go on, so the first failure skips the rest. Progress notes go out through the host on
 * the way, while the closing one is the value that `taskMain` returns.
 */
#include "tessaro/uvomag/firmware_task.h"

#include "tessaro/platform/device/device.h"
#include "tessaro/uvomag/codes.h"
#include "tessaro/uvomag/log.h"
#include "tessaro/uvomag/replies.h"

namespace tessaro::uvomag {
namespace {

// Counts the first try too: a block is sent once and resent at most twice.
constexpr int kAttempts = 3;
constexpr platform::Duration kProbeListening = 5s;
constexpr platform::Duration kEntryListening = 5s;
/// The reader needs the carrier while it restarts.
constexpr platform::Duration kBootloaderStartUp = 1800ms;
constexpr platform::Duration kBlockListening = 18s;
constexpr platform::Duration kChecksumListening = 3s;

platform::Notification message(FirmwareMessage code, std::string text, std::optional<std::size_t> block = {}) {
  Error error{std::string(kErrorDomain), static_cast<int>(code), std::move(text)};
  if (block) error.info.emplace(kBlockNumberKey, *block);
  return note(uvoMagSystemMessageNotification, std::move(error));
}

platform::Notification cancelled() { return message(FirmwareMessage::cancelled, "firmware update canceled"); }

platform::Notification bootloaderFailed() {
  return message(FirmwareMessage::bootloaderFailed, "Failed to enter bootloader mode");
}

}  // namespace

TaskBase::Outcome TaskUpdateFirmware::taskMain() {
  wasIdleTimerDisabled_ = platform::isIdleTimerDisabled();
  platform::setIdleTimerDisabled(true);
  umToneSaveAndStop();

  if (Outcome failure = reachBootloader()) return failure;
  log::info("FwUpdate: entered bootloader mode");
  for (std::size_t index = 0; index < firmware_.blockCount(); ++index) {
    if (Outcome failure = sendBlock(index)) return failure;
  }
  return verifyChecksum();
}

// Puts back the value that `taskMain` saved, not plain false, so an app that had already disabled
// the idle timer keeps it disabled.
void TaskUpdateFirmware::taskCleanUp() {
  platform::setIdleTimerDisabled(wasIdleTimerDisabled_);
  umToneRestore();
}

// A bootloader's answer to the version request means that the entry frame can be skipped. Silence
// or an unrecognised reply leads to another probe. A third silence ends the update with a timeout,
// but a third unrecognised reply still goes on to `enterBootloader`.
TaskBase::Outcome TaskUpdateFirmware::reachBootloader() {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    playCmdBytes(commandFrame(Command::getVersion));
    const Heard heard = recordDecode(kProbeListening);
    if (heard.hasTimedOut() && attempt < kAttempts) continue;
    if (Outcome failure = missingReply(heard)) return failure;
    if (isBLMResponse(heard.packet)) return std::nullopt;
    if (isApplicationResponse(heard.packet)) break;
  }
  return enterBootloader();
}

TaskBase::Outcome TaskUpdateFirmware::enterBootloader() {
  // Checked only here, so a reader that is already in its bootloader can be updated without entry
  // bytes.
  if (firmware_.entry.empty()) return bootloaderFailed();
  const Heard heard = exchange(firmware_.entryFrame(), Trailer::bootloaderEntry, kEntryListening, kBootloaderStartUp);
  if (Outcome failure = missingReply(heard)) return failure;
  if (isAcknowledgement(heard.packet) || isBLMResponse(heard.packet)) return std::nullopt;
  return bootloaderFailed();
}

// A timeout and a wrong acknowledgement are treated alike: the same frame goes out again. That is
// why `missingReply`, which would end the update on a timeout, is not used here.
TaskBase::Outcome TaskUpdateFirmware::sendBlock(std::size_t index) {
  const Bytes frame = firmware_.blockFrame(index);
  for (int resends = 0; resends < kAttempts; ++resends) {
    if (isCancelled()) return cancelled();
    const std::string text = resends == 0 ? fmt::format("Sending block 0x{:02X} data", index)
                                          : fmt::format("Resending ({} time) block 0x{:02X}", resends, index);
    host().postNote(
        message(resends == 0 ? FirmwareMessage::sendingBlock : FirmwareMessage::resendingBlock, text, index));
    log::info("FwUpdate: {}", text);

    const Heard heard = exchange(frame, Trailer::firmwareBlock, kBlockListening);
    if (heard.isAborted()) return cancelled();
    if (isAcknowledgementOf(heard.packet, static_cast<std::uint8_t>(index))) return std::nullopt;
  }
  return message(FirmwareMessage::blockFailed, fmt::format("Failed to send block 0x{:02X}", index), index);
}

// Unlike a block, the checksum frame is sent once: silence ends the update as a timeout, a wrong
// reply as `checksumFailed`.
TaskBase::Outcome TaskUpdateFirmware::verifyChecksum() {
  host().postNote(message(FirmwareMessage::verifyingChecksum, "Verifying checksum"));
  log::info("FwUpdate: verifying checksum");
  playCmdBytes(firmware_.checksumFrame());
  const Heard heard = recordDecode(kChecksumListening);
  if (Outcome failure = missingReply(heard)) return failure;
  if (!isAcknowledgementOf(heard.packet, Firmware::kChecksumMark)) {
    return message(FirmwareMessage::checksumFailed, "Failed to verify checksum");
  }
  log::info("FwUpdate: finished");
  return commandOutcome(heard);
}

TaskBase::Outcome TaskUpdateFirmware::missingReply(const Heard& heard) {
  if (heard.isAborted()) return cancelled();
  if (heard.hasTimedOut()) return note(uvoMagCommandTimeout);
  return std::nullopt;
}

}  // namespace tessaro::uvomag

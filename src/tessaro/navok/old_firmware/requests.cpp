/*
 * Checks that the transport can be used, prepares the session state for the kind of request and
 * hands the command to the sender. Requests in several parts keep their progress in the session:
 * the first part is sent here, and each later call sends the next one.
 */
#include "tessaro/navok/old_firmware/requests.h"

#include "tessaro/navok/old_firmware/payloads.h"
#include "tessaro/navok/old_firmware/session.h"
#include "tessaro/navok/transport/mapping_bytes.h"

namespace tessaro::navok::old_firmware {

bool Requests::isPassedCheckingBeforeSendCommand() {
  if (session_.transport().isReleasedAudioResource()) {
    session_.reportError(GlobalEmvEnum::audioNotYetStarted, "GlobalEmvEnum_ErrorType_AudioNotYetStarted 1");
    return false;
  }
  if (!session_.transport().isAllowMicrophoneUsage()) {
    session_.reportError(GlobalEmvEnum::audioRecordingPermissionDenied,
                         "GlobalEmvEnum_ErrorType_AudioRecordingPermissionDenied");
    return false;
  }
  // Reached only when both checks pass, so a refused request leaves the wait for the previous
  // command running.
  session_.sender.stopTimerInAllThread();
  session_.updateAudioSetting();
  return true;
}

void Requests::perform(CommandId id, Bytes payload) {
  if (isPassedCheckingBeforeSendCommand()) session_.sender.send(id, std::move(payload));
}

void Requests::getDeviceInfo() {
  if (!isPassedCheckingBeforeSendCommand()) return;
  session_.transport().clearCommandHistory();
  session_.sender.send(CommandId::getDeviceInfo, request());
}

void Requests::checkCard() {
  if (!isPassedCheckingBeforeSendCommand()) return;
  prepareCardCheck();
  session_.sender.send(CommandId::checkCard, request());
}

void Requests::startEmv(GlobalEmvEnum option) {
  if (!isPassedCheckingBeforeSendCommand()) return;
  prepareTransaction();
  session_.sender.send(CommandId::startEmv, startPayload(option));
}

void Requests::prepareCardCheck() {
  session_.state.forgetOnlineRequests();
  session_.transport().clearCommandHistory();
}

void Requests::prepareTransaction() {
  session_.state.forgetOnlineRequests();
  session_.state.answersTimeAndConnectivity = false;
  // What the last transaction left half received would make this one's first pieces look like repeats.
  session_.state.pieces = {};
}

void Requests::sendOnlineProcessResultAgain() {
  if (const auto& result = session_.state.tempOnlineProcessResult)
    session_.sender.send(CommandId::onlineResult, *result);
}

void Requests::upload(CommandId id, ByteView data) {
  if (!isPassedCheckingBeforeSendCommand()) return;
  auto payloads = piecePayloads(data);
  if (!payloads) return session_.report(payloads.error());
  // Replaces the whole record, so the count, KSN and cipher text of an earlier upload do not carry
  // over.
  session_.state.upload = {.payloads = std::move(*payloads)};
  sendNextPiece(id);
}

void Requests::sendNextPiece(CommandId id) {
  Upload& pieces = session_.state.upload;
  // The index counts from 0, but the count left behind equals the number of the piece just sent,
  // which the decoder compares with the reader's answer.
  const std::size_t index = pieces.pieceNumber++;
  if (index < pieces.payloads.size()) session_.sender.send(id, pieces.payloads[index]);
}

void Requests::sendOneCommandFromBatch() {
  const auto& entries = session_.state.batch.entries;
  if (!entries.empty()) session_.sender.send(CommandId::zoderApdu, zoderPayload(entries.front()));
}

// False means that a probe was sent instead, so the caller must not send its command now.
bool Requests::isCheckedDeviceCommandFormat(CommandId command) {
  if (session_.state.commandFormat != CommandFormat::unprobed) return true;
  session_.state.commandAfterProbe = command;
  session_.updateControllerState(ControllerState::waitingForResponse);
  session_.sender.send(CommandId::formatProbe, buildMappingByteCommandFormat({}, false));
  return false;
}

void Requests::endProbe(CommandFormat format) {
  session_.state.commandFormat = format;
  session_.sender.stopTimerInAllThread();
  session_.idle();
  // The remembered command is cleared before it is acted on, so a later end of a probe cannot
  // repeat it.
  if (std::exchange(session_.state.commandAfterProbe, std::nullopt) == CommandId::getDeviceInfo) getDeviceInfo();
}

}  // namespace tessaro::navok::old_firmware

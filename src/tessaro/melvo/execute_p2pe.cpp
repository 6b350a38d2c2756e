/*
 * Sends the P2PE commands to the reader. Each function builds a frame for the manager's target
 * device and passes it, with the completion or delegate, to one of three senders: `sendTyped` with
 * a function that reads the reply into a result, `send` for a raw completion, or `sendForDelegate`
 * for a delegate. Nothing is kept here between calls; functions that return a frame return what
 * the sender gave back.
 */
#include "tessaro/melvo/command_executor.h"
#include "tessaro/melvo/replies.h"
#include "tessaro/melvo/sending.h"

namespace tessaro::melvo::MPICommandExecutor {

void p2peStatusWithCompletion(ModelCompletion<P2PEStatus> completion, MelvoManager& manager) {
  sendTyped(manager, p2peStatusCommand(manager.targetDevice()), readP2PEStatus, std::move(completion));
}

CommandFrame p2peStatus(Delegate delegate, MelvoManager& manager) {
  return sendForDelegate(manager, p2peStatusCommand(manager.targetDevice()), std::move(delegate));
}

void p2peInitialiseWithCompletion(SuccessCompletion completion, MelvoManager& manager) {
  // `isSuccess` stands in the place of a reading function such as `readP2PEStatus`, so the result
  // comes from the status words alone: 90 00 is true, 67 00 is false, and the body is not looked
  // at.
  sendTyped(manager, p2peInitialiseCommand(manager.targetDevice()), &MPIResponseData::isSuccess, std::move(completion));
}

CommandFrame p2peInitialise(Delegate delegate, MelvoManager& manager) {
  return sendForDelegate(manager, p2peInitialiseCommand(manager.targetDevice()), std::move(delegate));
}

void p2peImportWithCompletion(SuccessCompletion completion, MelvoManager& manager) {
  sendTyped(manager, p2peImportCommand(manager.targetDevice()), &MPIResponseData::isSuccess, std::move(completion));
}

CommandFrame p2peImport(Delegate delegate, MelvoManager& manager) {
  return sendForDelegate(manager, p2peImportCommand(manager.targetDevice()), std::move(delegate));
}

CommandFrame p2peGetEncryptedDataWithCompletion(RawCompletion completion, MelvoManager& manager) {
  return send(manager, p2peGetEncryptedDataCommand(manager.targetDevice()), std::move(completion));
}

CommandFrame p2peVerifyMac(const OptionalTLV& data, RawCompletion completion, MelvoManager& manager) {
  return send(manager, p2peVerifyMacCommand(data, manager.targetDevice()), std::move(completion));
}

CommandFrame p2peGetKsnForMacWithCompletion(RawCompletion completion, MelvoManager& manager) {
  return send(manager, p2peGetKsnForMacCommand(manager.targetDevice()), std::move(completion));
}

CommandFrame p2peGetMacConfigurationFile(const OptionalTLV& data, RawCompletion completion, MelvoManager& manager) {
  return send(manager, p2peGetMacConfigurationFileCommand(data, manager.targetDevice()), std::move(completion));
}

}  // namespace tessaro::melvo::MPICommandExecutor

/*
 * Sends the commands for card events, transactions, PIN entry, counters and hash values. Most
 * functions build one frame for the manager's target device and leave the rest to `send` or
 * `sendTyped`. Those that take an amount first pack their arguments into a template, and go on
 * with an empty frame if none could be made. `cardStatus` goes round the senders and answers its
 * completion itself.
 */
#include "tessaro/melvo/command_executor.h"
#include "tessaro/melvo/replies.h"
#include "tessaro/melvo/sending.h"

namespace tessaro::melvo::MPICommandExecutor {

void cardStatus(bool enableEvents, bool enableAtr, bool enableTrack1, bool enableTrack2, bool enableTrack3,
                const RawCompletion& completion, MelvoManager& manager) {
  // No completion is queued, because the reader does not answer this command; a queued one would
  // take the reply meant for the next command.
  manager.writeData(
      *cardStatusCommand(enableEvents, enableAtr, enableTrack1, enableTrack2, enableTrack3, manager.targetDevice()));
  // Called before the function returns. Its 90 00 is made here and does not show that a reader got
  // the command: without a session, `writeData` drops the bytes.
  if (completion) completion(manager, MPIResponseData::simpleSuccessResponse());
}

CommandFrame startTransaction(const OptionalTLV& data, RawCompletion completion, MelvoManager& manager) {
  return send(manager, startTransactionCommand(data, manager.targetDevice()), std::move(completion));
}

void startTransactionWithType(std::uint64_t type, std::uint64_t amount, std::uint64_t currencyCode,
                              RawCompletion completion, MelvoManager& manager) {
  const auto data = transactionTemplate(CardInterface::contact, type, amount, currencyCode, platform::wallTime());
  // `startTransactionCommand` also takes empty data, as `startTransaction` shows, so a missing
  // template has to be caught here or the command could go out without its amount.
  send(manager, data ? startTransactionCommand(data, manager.targetDevice()) : std::nullopt, std::move(completion));
}

void continueTransaction(const OptionalTLV& data, RawCompletion completion, MelvoManager& manager) {
  send(manager, continueTransactionCommand(data, manager.targetDevice()), std::move(completion));
}

CommandFrame startContactlessTransaction(const OptionalTLV& data, RawCompletion completion, MelvoManager& manager) {
  return send(manager, startContactlessTransactionCommand(data, manager.targetDevice()), std::move(completion));
}

void startContactlessTransactionWithType(std::uint64_t type, std::uint64_t amount, std::uint64_t currencyCode,
                                         RawCompletion completion, MelvoManager& manager) {
  const auto data = transactionTemplate(CardInterface::contactless, type, amount, currencyCode, platform::wallTime());
  send(manager, data ? startContactlessTransactionCommand(data, manager.targetDevice()) : std::nullopt,
       std::move(completion));
}

CommandFrame abortWithCompletion(RawCompletion completion, MelvoManager& manager) {
  return send(manager, abortCommand(manager.targetDevice()), std::move(completion));
}

void onlinePinWithAmount(std::uint64_t amount, std::uint64_t currencyCode, std::string_view track2Data,
                         std::string_view labelText, ModelCompletion<OnlinePinResponse> completion,
                         MelvoManager& manager) {
  const auto data = onlinePinTemplate(amount, currencyCode, track2Data, labelText);
  // Two steps can leave the frame empty: no template, or a command that does not fit.
  const auto frame = data ? onlinePinCommand(data, manager.targetDevice()) : std::nullopt;
  sendTyped(manager, frame, readOnlinePin, std::move(completion));
}

CommandFrame getNextTransactionSequenceCounterWithCompletion(RawCompletion completion, MelvoManager& manager) {
  return send(manager, getNextTransactionSequenceCounterCommand(manager.targetDevice()), std::move(completion));
}

CommandFrame getEmvHashValuesWithCompletion(RawCompletion completion, MelvoManager& manager) {
  return send(manager, getEmvHashValuesCommand(manager.targetDevice()), std::move(completion));
}

CommandFrame getContactlessHashValuesWithCompletion(RawCompletion completion, MelvoManager& manager) {
  return send(manager, getContactlessHashValuesCommand(manager.targetDevice()), std::move(completion));
}

}  // namespace tessaro::melvo::MPICommandExecutor

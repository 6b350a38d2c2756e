// The prompts and status messages that the readers share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaro::corvaflint {

enum class CFTEMVMessage : std::uint64_t {
  unknown = 0,
  amountOk = 1,
  applicationBlocked = 2,
  approved = 3,
  callIssuer = 4,
  capkFailure = 5,
  cardBlocked = 6,
  cardError = 7,
  cardNotSupported = 8,
  clearDisplay = 9,
  conditionsNotSatisfied = 10,
  declined = 11,
  deviceError = 12,
  dipOrSwipe = 13,
  enterAmount = 14,
  enterPin = 15,
  cardRemoved = 16,
  incorrectPin = 17,
  insertCard = 18,
  invalidChipData = 19,
  missingChipData = 20,
  noEmvApplication = 21,
  notAccepted = 22,
  notChipCard = 23,
  onlineRequired = 24,
  pinAccepted = 25,
  pleaseWait = 26,
  presentOneCard = 27,
  processing = 28,
  processingError = 29,
  removeCard = 30,
  removeCardForFallback = 31,
  setAmountCancelled = 32,
  terminated = 33,
  cancelled = 34,
  tryAgain = 35,
  tapAgain = 36,
  dipAgain = 37,
  swipeAgain = 38,
  tapDipOrSwipe = 39,
  useChip = 40,
  useSwipe = 41,
  welcome = 42,
  nothing = 43,
  noAudioPermission = 44,
};

/// The application's translation of the English text, or else that text. Nothing for a code that is not listed.
std::optional<std::string> defaultMessageForCFTEMVMessage(CFTEMVMessage message);

}  // namespace tessaro::corvaflint

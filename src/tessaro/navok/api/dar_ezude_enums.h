// The enumerations of the reader API. Applications rely on their numbers.
#pragma once

namespace tessaro::navok {

enum class DarEzudeControllerState : int { commLinkUninitialized = 0, idle = 1, waitingForResponse = 2 };

enum class BatteryStatus : int { low = 0, criticallyLow = 1 };

enum class CheckCardMode : int { swipe = 0, insert = 1, tap = 2, swipeOrInsert = 3 };

/// Readers with old firmware also report 6 to 9.
enum class CheckCardResult : int {
  noCard = 0,
  insertedCard = 1,
  notIccCard = 2,
  badSwipe = 3,
  swipedCard = 4,
  magHeadFail = 5,
  tappedCard = 10,
};

/// Types 1 and 3 take no amount, 7 and 8 allow zero, and only `cashback` takes a cashback amount.
enum class TransactionType : int { sale = 0, cashback = 2, last = 8 };

enum class TransactionResult : int {
  approved = 0,
  terminated = 1,
  declined = 2,
  setAmountCancelled = 3,
  capkFailure = 4,
  fallback = 5,
  cardBlocked = 6,
  deviceError = 7,
  cardNotSupported = 8,
  missingChipData = 9,
  noEmvApplication = 10,
  invalidChipData = 11,
  conditionsNotSatisfied = 12,
  applicationBlocked = 13,
  cardRemoved = 14,
};

/// 0 to 18 are EMV's standard messages. Readers send values up to 35.
enum class DisplayMessage : int {
  amount = 0,
  amountOk = 1,
  approved = 2,
  callYourBank = 3,
  cancelOrEnter = 4,
  cardError = 5,
  declined = 6,
  enterAmount = 7,
  enterPin = 8,
  incorrectPin = 9,
  insertCard = 10,
  notAccepted = 11,
  pinOk = 12,
  pleaseWait = 13,
  processingError = 14,
  removeCard = 15,
  useChipReader = 16,
  useMagStripe = 17,
  tryAgain = 18,
  onlineRequired = 22,
  processing = 23,
  welcome = 24,
  presentOneCardOnly = 25,
};

/// 1 to 4 are the reader's reasons for a failure.
enum class TerminalSettingStatus : int { success = 0, last = 4 };

enum class ErrorType : int {
  /// Also every error that has no number of its own; the message tells them apart.
  invalidInput = 0,
  notNumeric = 1,
  inputValueOutOfRange = 2,
  invalidDataFormat = 3,
  noAcceptAmountForThisTransactionType = 4,
  notAcceptCashbackForThisTransactionType = 5,
  commError = 7,
  unknown = 8,
  audioFailToStart = 9,
  commLinkUninitialized = 10,
  illegalStateException = 11,
  commandNotAvailable = 12,
  audioRecordingPermissionDenied = 13,
  audioBackgroundTimeout = 14,
  otherAudioIsPlaying = 15,
  deviceBusy = 16,
};

}  // namespace tessaro::navok

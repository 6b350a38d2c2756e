// The one numbering in which both engines report enumerated values. Each enumeration owns a range.
#pragma once

namespace tessaro::navok {

/// Members without a name here are reached with `operator+` from the first of their range.
enum class GlobalEmvEnum : int {
  /// Reaches every delegate as its own value 0.
  zero = 0,
  /// What a report without a value reads as. No conversion knows it.
  missing = 4,

  paddingNone = 5,
  paddingPkcs7 = 6,
  firstEncryptionAlgorithm = 12,
  firstEncryptionMode = 17,
  firstKeyManagement = 19,
  firstTrackFormat = 24,
  trackEncodingAscii = 28,
  trackEncodingBcd = 29,

  batteryLow = 31,
  batteryCriticallyLow = 32,

  emvOption0 = 33,
  emvOption1 = 34,

  noCard = 35,
  insertedCard = 36,
  notIccCard = 37,
  badSwipe = 38,
  swipedCard = 39,
  magHeadFail = 40,
  tappedCard = 45,

  invalidInput = 46,
  notNumeric = 47,
  inputValueOutOfRange = 48,
  invalidDataFormat = 49,
  noAcceptAmountForThisTransactionType = 50,
  notAcceptCashbackForThisTransactionType = 51,
  unknownCommandStatus = 52,
  illegalStateException = 53,
  commLinkUninitialized = 54,
  commError = 55,
  commandNotAvailable = 56,
  unknownError = 57,
  deviceBusy = 59,
  audioFailToStart = 60,
  btV2FailToStart = 61,
  btV4FailToStart = 62,
  invalidFunctionInAudioMode = 63,
  invalidFunctionInBTv2Mode = 64,
  invalidFunctionInBTv4Mode = 65,
  btV4Unsupported = 66,
  btV4AlreadyConnected = 67,
  audioBackgroundTimeout = 68,
  audioNotYetStarted = 69,
  audioRecordingPermissionDenied = 70,
  otherAudioIsPlaying = 71,

  transactionApproved = 72,
  transactionTerminated = 73,
  transactionDeclined = 74,
  lastTransactionResult = 88,

  firstTransactionType = 89,
  lastTransactionType = 97,
  firstDisplayMessage = 100,
  lastDisplayMessage = 135,
  firstCurrencyCharacter = 136,
  lastCurrencyCharacter = 174,

  pinEntered = 175,
  pinCancelled = 176,
  pinBypassed = 179,
  lastPinEntryResult = 182,

  printSuccess = 183,
  printerError = 187,

  terminalSettingSuccess = 188,
  terminalSettingFailure = 190,
  lastTerminalSettingStatus = 192,

  phoneNumberEntered = 193,
  phoneNumberCancelled = 196,
  lastPhoneEntryResult = 197,

  modeSwipe = 198,
  modeSwipeOrInsert = 199,
  modeSwipeOrTap = 200,
  modeSwipeOrInsertOrTap = 201,
  modeInsert = 202,
  modeInsertOrTap = 203,
  modeTap = 204,

  firstNfcResult = 205,
  lastNfcResult = 207,

  pinKeySource00 = 208,
  pinKeySource01 = 209,
};

constexpr GlobalEmvEnum operator+(GlobalEmvEnum first, int offset) {
  return static_cast<GlobalEmvEnum>(static_cast<int>(first) + offset);
}

/// The value as `EmvDeviceControllerDelegate` counts it, each enumeration from 0. An unmapped one is logged and gives
/// 0.
int convertGlobalEmvEnumToEmvDeviceEnum(GlobalEmvEnum value);
/// A character outside 0 to 38 is logged and gives `zero`.
GlobalEmvEnum convertEmvDeviceEnumToGlobalEnum_CurrencyCharacter(int character);

}  // namespace tessaro::navok

// The errors and exceptions of DeraRevi Mobile.
#pragma once

#include <string_view>

#include "tessaro/core/error.h"

namespace tessaro::derarevi {

inline constexpr std::string_view ErrorDomain = "DeraReviMobile";

/// Thrown at whoever asks for the store, the properties or the update state while they are not loaded.
inline constexpr std::string_view CEMInitialisationException = "CEMInitialisationException";
inline constexpr std::string_view kInvalidArgumentException = "InvalidArgument";
inline constexpr std::string_view kInternalInconsistencyException = "InternalInconsistency";

/// The codes of `ErrorDomain`. Each validating setter has one more of its own, between 6001 and 7010.
enum class LibraryError {
  applicationUpdateRequired = 1001,
  terminalDisabled = 1005,
  noLastTransaction = 1007,
  busy = 1008,
  pinPadAlreadyOpen = 1009,
  noOpenPinPad = 1010,
  notConfigured = 1011,
  updateOverdue = 1012,
  standaloneRefundsNotSupported = 1013,
  linkedRefundsNotSupported = 1014,
  cashNotSupported = 1015,
  chequeNotSupported = 1016,
  bothTippingModesNotAvailable = 1018,
  currencyNotAvailable = 1019,
  noCurrency = 1020,
  currencyNotForPaymentMethod = 1021,
  endOfDayTippingNotAvailable = 1022,
  onDeviceTippingNotAvailable = 1023,
  pinPadCheckRequired = 1024,
  pinPadNotWhitelisted = 1026,

  cannotConnect = 3001,
  transportFailed = 3003,
  badHttpStatus = 3005,
  pinPadMissing = 3015,
  badUrl = 3016,

  pinPadNotSupported = 4003,
  pinPadNotConnected = 4006,  ///< Also a pad that is silent or makes no sense.
  noAnswer = 5002,
  requestInvalid = 5003,

  amountInvalid = 5006,
  amountMissing = 5007,
  amountTooLarge = 5008,
  amountTooSmall = 5009,
  gatewayReferenceMissing = 5014,
  cardExpired = 5019,
  expiryDateInvalid = 5020,
  alreadyConfirmed = 5029,
  cardNotYetValid = 5035,
  startDateInvalid = 5036,
  alreadyVoided = 5046,
  transactionNotApproved = 5051,
  transactionNotCompleted = 5052,
  operatorPinWrong = 5106,
  storagePeriodOver = 5107,
  gatewayErrorBase = 5200,  ///< Plus the gateway's `ErrorCode`.
  transactionTerminated = 5250,

  fileTooLarge = 6063,
  terminalConfigurationInvalid = 6095,
  fileDataInvalid = 6104,
  p2peConfigurationInvalid = 6112,

  storeCreationFailed = 9001,
  storeOpenFailed = 9002,
  storeReadFailed = 9003,
  storeWriteFailed = 9004,
  storeUpgradeFailed = 9006,
  storeMigrationFailed = 9007,

  signatureFormatUnknown = 120000,
  signatureInvalid = 120001,
  signatureBlank = 120002,
  signatureTooSmall = 120003,
  signatureTooSmallAfterCropping = 120004,
  signatureTooSmallAfterScaling = 120005,

  noSmsSource = 130000,
  cannotSendSms = 130001,
  noEmailSource = 130002,
  cannotSendEmail = 130003,
  cannotPrint = 130004,
  serviceErrorUnknown = 170000,
  invalidTimeZoneOffset = 170001,
  logOnDenied = 170002,
  logOnManuallyDisabled = 170003,
  logOnAutomaticallyDisabled = 170004,
  logOnLocked = 170005,
  invalidLoginPlatform = 170006,
  serviceResultUnreadable = 170007,
};

constexpr int codeOf(LibraryError error) { return static_cast<int>(error); }

Error makeError(LibraryError code);
Error makeError(int code);
/// The failed `Result` of any type: `return failWith(LibraryError::amountMissing);`
tl::unexpected<Error> failWith(LibraryError code);
tl::unexpected<Error> failWith(int code);

[[noreturn]] void throwNotInitialised();

}  // namespace tessaro::derarevi

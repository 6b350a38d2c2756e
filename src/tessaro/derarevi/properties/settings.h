// The stored settings as plain data. Each member's initial value is its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tessaro/derarevi/model/merchant_accounts.h"
#include "tessaro/derarevi/model/p2pe_configuration.h"
#include "tessaro/derarevi/model/terminal_configuration.h"
#include "tessaro/derarevi/properties/parsed_document.h"
#include "tessaro/derarevi/store/value_encoding.h"

namespace tessaro::derarevi {

class NamedValues;

// The card input bits.
inline constexpr std::int64_t kCardInputChip = 1;
inline constexpr std::int64_t kCardInputMagstripe = 2;
inline constexpr std::int64_t kCardInputContactlessChip = 4;
inline constexpr std::int64_t kCardInputContactlessMagstripe = 8;

inline constexpr std::string_view kNoAmountLimit = "-1";

/// Whether terminal management has a key to inject.
enum class RkiKeyState : std::int64_t { notReported = 0, available = 1, notAvailable = 2 };

/// What the application sets.
struct PublicSettings {
  void load(const NamedValues& values);
  void save(NamedValues& values) const;

  bool liveMode = true;
  OptionalText testDeraReviTerminalId;
  OptionalText testTransactionKey;
  OptionalText testVovEZAUsername;
  OptionalText testVovEZAPassword;
  OptionalText liveDeraReviTerminalId;
  OptionalText liveTransactionKey;
  OptionalText liveVovEZAUsername;
  OptionalText liveVovEZAPassword;
  std::optional<Currency> currency;
  OptionalText pinpadName;
};

/// What terminal management and the PIN pad drivers set.
struct InternalSettings {
  void load(const NamedValues& values);
  void save(NamedValues& values) const;

  // Servers.
  OptionalText serverUrl;
  std::int64_t serverTimeout = 45;  ///< Seconds.
  OptionalText vovEzaUrl;
  OptionalText vovEzaEmail;
  OptionalText soapUsername;
  OptionalText soapPassword;
  std::int64_t requestQueueRandomTimeInterval = 60;  ///< Seconds, as are the next two.
  std::int64_t requestQueueMinimumTimeInterval = 60;
  std::int64_t requestQueueMaximumTimeInterval = 7200;
  std::int64_t operationHeadTimeout = 10000;  ///< Milliseconds, as are the next two.
  std::int64_t operationPostTimeout = 10000;
  std::int64_t transferModePullIntervalTimeout = 5000;

  // The merchant and receipts.
  ParsedDocument<TmsMerchantAccounts> merchantAccountsString;
  OptionalText merchantNameAndAddress;
  OptionalText merchantCategoryCode;  ///< Only kept: the merchant accounts have the one that is used.
  bool receiptCopyToSelf = false;
  OptionalText receiptHeader;
  OptionalText receiptFooter;
  OptionalList<std::string> receiptCopyToEmailAddresses;
  std::int64_t receiptSourceEmail = 1;  ///< 0 none, 1 the device, 2 terminal management, 3 both.
  std::int64_t receiptSourceSms = 1;
  OptionalText phoneNumberTrunkPrefix = "0";
  OptionalText phoneNumberInternationalCallingCode = "44";
  OptionalText testReceiptSelectorAcquirerOverride;
  OptionalText testReceiptSelectorProviderOverride;

  // The terminal.
  OptionalText countryCode;
  OptionalText constraintChecks;
  OptionalText terminalSerialNumber;
  OptionalText terminalType;
  OptionalText terminalCapabilities;
  OptionalText terminalAdditionalCapabilities;
  OptionalText transactionCategoryCode;
  OptionalText timeOut1;
  OptionalText timeOut2;
  OptionalText timeOut3;
  OptionalText terminalLanguage;
  OptionalText posModeEntryCode;
  OptionalText processType;
  bool mobilePos = true;
  std::int64_t usCommonDebitMode = 0;
  ParsedDocument<TerminalConfiguration> terminalConfigurationString;

  // EMV parameters: a default, and its exceptions by application.
  OptionalList<ApplicationData> applicationData;
  OptionalText defaultForceOnline;
  OptionalList<ValuePair> forceOnlineSet;
  OptionalText defaultRandomTargetPercentage;
  OptionalList<ValuePair> randomTargetPercentageSet;
  OptionalText defaultMaxRandomTargetPercentage;
  OptionalList<ValuePair> maxRandomTargetPercentageSet;
  OptionalText defaultRandomThresholdValue;
  OptionalList<ValuePair> randomThresholdValueSet;
  OptionalText defaultFloorLimit;
  OptionalList<ValuePair> floorLimitSet;
  OptionalText defaultTdol;
  OptionalList<ValuePair> tdolSet;
  OptionalText defaultDdol;
  OptionalList<ValuePair> ddolSet;
  OptionalText defaultTerminalRiskManagementData;
  OptionalList<ValuePair> terminalRiskManagementDataSet;

  // What may be paid, and how.
  OptionalText maximumAmount{kNoAmountLimit};  ///< Major units, as is the minimum.
  OptionalText minimumAmount{kNoAmountLimit};
  bool cashSupported = false;
  bool chequeSupported = false;
  bool linkedRefundsSupported = false;
  bool standaloneRefundsSupported = false;
  bool fullIccRefundsSupported = false;
  bool noCvmRefundsSupported = true;
  bool magstripeCreditSupported = false;
  bool magstripeDebitSupported = false;
  bool partialApprovalsSupported = false;
  bool partialApprovalsAutoconfirmSupported = false;
  bool onDeviceTippingSupported = false;
  bool endOfDayTippingSupported = false;
  std::int64_t cardDataInputCapability = 3;  ///< Card input bits, as are the next three.
  std::int64_t refundSignatureCheckRequired = 0;
  std::int64_t refundAmountConfirmationRequired = 3;
  std::int64_t saleAmountConfirmationRequired = 3;

  // Signatures and the operator.
  bool signatureCaptureSupported = false;
  bool signatureCheckRequired = false;
  bool signatureCheckRequiredWhenNoCvm = false;
  OptionalText operatorPin;
  bool operatorPinRequiredForVerification = true;
  std::int64_t operatorPinForVerificationNumberOfRetries = 3;
  bool operatorPinRequiredForRefunds = false;

  // Working offline.
  bool offlineProcessingSupported = false;
  bool offlineAuthsSupported = true;
  bool forcedAcceptanceSupported = false;
  bool deferredAuthsSupported = false;
  std::int64_t emvFloorLimit = 0;  ///< Minor units, as are the next three.
  std::int64_t magstripeFloorLimit = 0;
  std::int64_t contactlessEmvFloorLimit = 0;
  std::int64_t contactlessMagstripeFloorLimit = 0;
  std::int64_t offlineStoredRequestsLimit = 0;  ///< -1 for no limit, here and in the next.
  std::int64_t offlineAmountLimit = 0;
  std::int64_t offlineRequestRetryMaximumPeriod = 2592000;  ///< Seconds, as are the next three.
  std::int64_t offlineRequestRetryMinimumPeriod = 86400;
  std::int64_t deferredAuthRequestPeriod = 86400;
  std::int64_t deferredAuthDeclineRetryPeriod = 28800;

  // The PIN pad.
  std::optional<CEXPointOfInteraction> poiInformation;
  OptionalText kernelVersionOnPinPad;
  OptionalText lastTmsKernelVersion;
  bool requireCaKeysUpdate = false;
  bool requireIccAppsUpdate = false;
  std::int64_t pinPadConnectionTimeOut = 300;  ///< Seconds.
  bool pinPadConnectionTimeoutEnabled = true;
  std::int64_t rkiKeyAvailable = 0;  ///< An `RkiKeyState`.
  bool pciP2PESupported = false;
  ParsedDocument<P2PEConfiguration> pciP2PEConfigurationString;

  // Updates and diagnostics.
  OptionalText applicationLatestVersion;
  OptionalText applicationGuiLatestVersion;
  OptionalText applicationUpdateUrl;
  bool outputDebugging = false;
  bool simulateCommsFailure = false;
  bool tmsLogOfflineDataEnabled = false;
};

}  // namespace tessaro::derarevi

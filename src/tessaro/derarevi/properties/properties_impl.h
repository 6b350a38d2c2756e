// The library's configuration: a working copy of the stored settings, with their setters and queries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/error.h"
#include "tessaro/core/guarded.h"
#include "tessaro/derarevi/model/library_status.h"
#include "tessaro/derarevi/model/software_version.h"
#include "tessaro/derarevi/properties/settings.h"
#include "tessaro/derarevi/store/sqlite_helper.h"

namespace tessaro::derarevi {

struct TransactionDetails;

/// Starts as a copy of the shared settings and never sees later changes. Its setters change only the copy, until a
/// save; of two saves the last wins. Several threads may read one copy, and use its last-transaction details, but
/// nobody else may use it while one thread changes or saves it.
///
/// Whatever needs the shared settings or the store throws `CEMInitialisationException` once they are disposed of.
class DeraReviMobilePropertiesImpl {
 public:
  using Details = std::shared_ptr<const TransactionDetails>;
  /// Gives the names of the PIN pads that are paired and connected now.
  using PinPadSource = std::vector<std::string> (*)();
  using HistoryReset = void (*)();

  /// Loads the shared settings from the open store. After a failure there are none.
  [[nodiscard]] static Result<> initialise();
  static void dispose();

  /// The engine supplies this. Without it no PIN pad can be selected.
  static void setPinPadSource(PinPadSource source);
  /// The transaction history supplies this, to be dropped when a save changes its mode or credentials.
  static void setHistoryReset(HistoryReset reset);

  static constexpr std::string_view softwareName() { return kMobileSoftwareName; }
  static constexpr std::string_view softwareVersion() { return kMobileSoftwareVersion; }
  static constexpr std::string_view softwareVersionName() { return kMobileSoftwareVersionName; }

  DeraReviMobilePropertiesImpl();

  /// Saves the public settings. The shared settings take the new values even if writing them fails.
  [[nodiscard]] Result<> save();
  /// Saves all internal settings, changed or not, so use a fresh copy.
  [[nodiscard]] Result<> saveInternalProperties(bool savePublic);

  // ---- The settings as stored. "settings.h" gives their units and defaults.

  bool liveMode() const { return public_.liveMode; }
  const OptionalText& testDeraReviTerminalId() const { return public_.testDeraReviTerminalId; }
  const OptionalText& testTransactionKey() const { return public_.testTransactionKey; }
  const OptionalText& testVovEZAUsername() const { return public_.testVovEZAUsername; }
  const OptionalText& testVovEZAPassword() const { return public_.testVovEZAPassword; }
  const OptionalText& liveDeraReviTerminalId() const { return public_.liveDeraReviTerminalId; }
  const OptionalText& liveTransactionKey() const { return public_.liveTransactionKey; }
  const OptionalText& liveVovEZAUsername() const { return public_.liveVovEZAUsername; }
  const OptionalText& liveVovEZAPassword() const { return public_.liveVovEZAPassword; }
  const std::optional<Currency>& currency() const { return public_.currency; }
  const OptionalText& pinpadName() const { return public_.pinpadName; }

  const OptionalText& serverUrl() const { return internal_.serverUrl; }
  std::int64_t serverTimeout() const { return internal_.serverTimeout; }
  const OptionalText& vovEzaUrl() const { return internal_.vovEzaUrl; }
  const OptionalText& vovEzaEmailAddress() const { return internal_.vovEzaEmail; }
  const OptionalText& soapUsername() const { return internal_.soapUsername; }
  const OptionalText& soapPassword() const { return internal_.soapPassword; }
  std::int64_t getRequestQueueRandomTimeInterval() const { return internal_.requestQueueRandomTimeInterval; }
  std::int64_t getRequestQueueMinimumTimeInterval() const { return internal_.requestQueueMinimumTimeInterval; }
  std::int64_t getRequestQueueMaximumTimeInterval() const { return internal_.requestQueueMaximumTimeInterval; }
  std::int64_t getOperationHeadTimeout() const { return internal_.operationHeadTimeout; }
  std::int64_t getOperationPostTimeout() const { return internal_.operationPostTimeout; }
  std::int64_t getTransferModePullIntervalTimeout() const { return internal_.transferModePullIntervalTimeout; }

  const OptionalText& merchantNameAddress() const { return internal_.merchantNameAndAddress; }
  bool receiptCopyToSelf() const { return internal_.receiptCopyToSelf; }
  const OptionalText& receiptHeader() const { return internal_.receiptHeader; }
  const OptionalText& receiptFooter() const { return internal_.receiptFooter; }
  const OptionalList<std::string>& receiptCopyToEmailAddresses() const { return internal_.receiptCopyToEmailAddresses; }
  std::int64_t receiptSourceEmail() const { return internal_.receiptSourceEmail; }
  std::int64_t receiptSourceSms() const { return internal_.receiptSourceSms; }
  const OptionalText& phoneNumberTrunkPrefix() const { return internal_.phoneNumberTrunkPrefix; }
  const OptionalText& phoneNumberInternationalCallingCode() const {
    return internal_.phoneNumberInternationalCallingCode;
  }
  const OptionalText& getTestReceiptSelectorAcquirerOverride() const {
    return internal_.testReceiptSelectorAcquirerOverride;
  }
  const OptionalText& getTestReceiptSelectorProviderOverride() const {
    return internal_.testReceiptSelectorProviderOverride;
  }

  const OptionalText& countryCode() const { return internal_.countryCode; }
  const OptionalText& constraintChecks() const { return internal_.constraintChecks; }
  const OptionalText& terminalSerialNumber() const { return internal_.terminalSerialNumber; }
  const OptionalText& terminalType() const { return internal_.terminalType; }
  const OptionalText& terminalCapabilities() const { return internal_.terminalCapabilities; }
  const OptionalText& terminalAdditionalCapabilities() const { return internal_.terminalAdditionalCapabilities; }
  const OptionalText& transactionCategoryCode() const { return internal_.transactionCategoryCode; }
  const OptionalText& timeOut1() const { return internal_.timeOut1; }
  const OptionalText& timeOut2() const { return internal_.timeOut2; }
  const OptionalText& timeOut3() const { return internal_.timeOut3; }
  const OptionalText& terminalLanguage() const { return internal_.terminalLanguage; }
  const OptionalText& posModeEntryCode() const { return internal_.posModeEntryCode; }
  const OptionalText& processType() const { return internal_.processType; }
  bool isMobilePos() const { return internal_.mobilePos; }

  bool areCashTransactionsSupported() const { return internal_.cashSupported; }
  bool areChequeTransactionsSupported() const { return internal_.chequeSupported; }
  bool areLinkedRefundsSupported() const { return internal_.linkedRefundsSupported; }
  bool areStandaloneRefundsSupported() const { return internal_.standaloneRefundsSupported; }
  bool noCvmRefundsSupported() const { return internal_.noCvmRefundsSupported; }
  bool magstripeCreditSupported() const { return internal_.magstripeCreditSupported; }
  bool magstripeDebitSupported() const { return internal_.magstripeDebitSupported; }
  bool partialApprovalsSupported() const { return internal_.partialApprovalsSupported; }
  bool partialApprovalsAutoconfirmSupported() const { return internal_.partialApprovalsAutoconfirmSupported; }
  bool isOnDeviceTippingSupported() const { return internal_.onDeviceTippingSupported; }
  bool isEndOfDayTippingSupported() const { return internal_.endOfDayTippingSupported; }
  std::int64_t refundAmountConfirmationRequired() const { return internal_.refundAmountConfirmationRequired; }
  std::int64_t saleAmountConfirmationRequired() const { return internal_.saleAmountConfirmationRequired; }

  bool signatureCaptureSupported() const { return internal_.signatureCaptureSupported; }
  bool signatureCheckRequired() const { return internal_.signatureCheckRequired; }
  bool signatureCheckRequiredWhenNoCvm() const { return internal_.signatureCheckRequiredWhenNoCvm; }
  const OptionalText& operatorPin() const { return internal_.operatorPin; }
  bool isOperatorPinRequiredForVerification() const { return internal_.operatorPinRequiredForVerification; }
  std::int64_t getOperatorPinForVerificationNumberOfRetries() const {
    return internal_.operatorPinForVerificationNumberOfRetries;
  }
  bool isOperatorPinRequiredForRefunds() const { return internal_.operatorPinRequiredForRefunds; }

  bool isOfflineProcessingSupported() const { return internal_.offlineProcessingSupported; }
  bool offlineAuthsSupported() const { return internal_.offlineAuthsSupported; }
  bool forcedAcceptanceSupported() const { return internal_.forcedAcceptanceSupported; }
  bool deferredAuthsSupported() const { return internal_.deferredAuthsSupported; }
  std::int64_t emvFloorLimit() const { return internal_.emvFloorLimit; }
  std::int64_t magstripeFloorLimit() const { return internal_.magstripeFloorLimit; }
  std::int64_t contactlessEmvFloorLimit() const { return internal_.contactlessEmvFloorLimit; }
  std::int64_t contactlessMagstripeFloorLimit() const { return internal_.contactlessMagstripeFloorLimit; }
  std::int64_t offlineStoredRequestsLimit() const { return internal_.offlineStoredRequestsLimit; }
  std::int64_t offlineAmountLimit() const { return internal_.offlineAmountLimit; }
  std::int64_t offlineRequestRetryMaximumPeriod() const { return internal_.offlineRequestRetryMaximumPeriod; }
  std::int64_t offlineRequestRetryMinimumPeriod() const { return internal_.offlineRequestRetryMinimumPeriod; }
  std::int64_t deferredAuthRequestPeriod() const { return internal_.deferredAuthRequestPeriod; }
  std::int64_t deferredAuthDeclineRetryPeriod() const { return internal_.deferredAuthDeclineRetryPeriod; }

  const std::optional<CEXPointOfInteraction>& getPoiInformation() const { return internal_.poiInformation; }
  const OptionalText& kernelVersionOnPinPad() const { return internal_.kernelVersionOnPinPad; }
  const OptionalText& lastTmsKernelVersion() const { return internal_.lastTmsKernelVersion; }
  bool requireCaKeysUpdate() const { return internal_.requireCaKeysUpdate; }
  bool requireIccAppsUpdate() const { return internal_.requireIccAppsUpdate; }
  std::int64_t pinPadConnectionTimeOut() const { return internal_.pinPadConnectionTimeOut; }
  bool pinPadConnectionTimeoutEnabled() const { return internal_.pinPadConnectionTimeoutEnabled; }
  bool pciP2PESupported() const { return internal_.pciP2PESupported; }

  const OptionalText& applicationLatestVersion() const { return internal_.applicationLatestVersion; }
  const OptionalText& applicationGuiLatestVersion() const { return internal_.applicationGuiLatestVersion; }
  const OptionalText& applicationUpdateUrl() const { return internal_.applicationUpdateUrl; }
  bool outputDebugging() const { return internal_.outputDebugging; }
  bool isTmsLogOfflineDataEnabled() const { return internal_.tmsLogOfflineDataEnabled; }

  // ---- Derived queries.

  /// Of the current mode, as is the key.
  const OptionalText& deraReviTerminalId() const;
  const OptionalText& deraReviTransactionKey() const;
  const OptionalText& getTerminalIdentifierAID(OptionalTextView /*aid*/) const { return deraReviTerminalId(); }

  // Null if the document is absent or malformed.
  std::shared_ptr<const TmsMerchantAccounts> merchantAccounts() const;
  std::shared_ptr<const TerminalConfiguration> terminalConfiguration() const;
  std::shared_ptr<const P2PEConfiguration> pciP2PEConfig() const;

  // From the card account for the selected currency.
  OptionalText merchantCategoryCode() const;
  OptionalText getAcquirerIdentifierAID(OptionalTextView aid) const;
  OptionalText getMerchantIdentifierAID(OptionalTextView aid) const;
  OptionalText getMerchantIdentifierTrack2(OptionalTextView track2) const;

  /// Nothing without merchant accounts.
  std::optional<CurrenciesByPaymentMethod> availableCurrencies() const;
  /// Selects the merchant accounts' currency that has the same character code.
  [[nodiscard]] Result<> setCurrency(const Currency& currency);
  /// Selects a currency if the accounts leave no choice, but never gives up one that cards can be paid in.
  bool tryToSetDefaultCurrency();

  // In minor units of the selected currency, or -1 for no limit.
  std::int64_t maximumAmount() const;
  std::int64_t minimumAmount() const;

  bool emvEnabled() const;
  bool magstripeEnabled() const;
  bool contactlessEnabled() const;
  bool iccRefundSignatureCheckRequired() const;
  bool swipeRefundSignatureCheckRequired() const;
  bool contactlessRefundSignatureCheckRequired() const;
  bool magstripeCreditOrDebitSupported() const { return magstripeCreditSupported() || magstripeDebitSupported(); }
  /// `setIsQuickRefundsSupported` takes the server's "FullIccRefundsSupported", so "Y" makes this false.
  bool isQuickRefundsSupported() const { return !internal_.fullIccRefundsSupported; }
  TippingMode isGratuitySupportAvailable() const;
  std::string_view additionalConstraintChecksIcc() const;
  std::string_view additionalConstraintChecksSwipe() const;
  /// 0, 1 or 2.
  std::int64_t USCommonDebitMode() const;
  RkiKeyState getRkiKeyAvailable() const { return static_cast<RkiKeyState>(internal_.rkiKeyAvailable); }
  /// The type under which the selected PIN pad's files are stored.
  std::string_view getPinPadType() const;

  /// The service user is set.
  bool isTransactionHistorySupported() const;
  /// So is the current mode's web user.
  bool isTransactionHistorySetUp() const;

  // From the current update state, not from this copy.
  bool isApplicationUpdateRequired() const;
  bool isTerminalEnabled() const;

  // ---- EMV parameters by application: its own value, else that of one from the same provider, else the default.

  OptionalText getApplicationVersionNumber(OptionalTextView aid) const;
  OptionalText getTACDefault(OptionalTextView aid) const;
  OptionalText getTACDenial(OptionalTextView aid) const;
  OptionalText getTACOnline(OptionalTextView aid) const;
  OptionalText getTerminalRiskManagementData(OptionalTextView aid) const;
  OptionalText getForceOnline(OptionalTextView aid) const;
  OptionalText getRandomTargetPercentage(OptionalTextView aid) const;
  OptionalText getMaxRandomTargetPercentage(OptionalTextView aid) const;
  OptionalText getRandomThresholdValue(OptionalTextView aid) const;
  OptionalText getFloorLimit(OptionalTextView aid) const;
  OptionalText getTdol(OptionalTextView aid) const;
  OptionalText getDdol(OptionalTextView aid) const;

  // ---- Setters that take anything.

  void setLiveMode(bool live);
  void setServerUrl(OptionalTextView value) { internal_.serverUrl = value; }
  void setVovEzaUrl(OptionalTextView value) { internal_.vovEzaUrl = value; }
  void setReceiptHeader(OptionalTextView value) { internal_.receiptHeader = value; }
  void setReceiptFooter(OptionalTextView value) { internal_.receiptFooter = value; }
  void setApplicationLatestVersion(OptionalTextView value) { internal_.applicationLatestVersion = value; }
  void setApplicationGuiLatestVersion(OptionalTextView value) { internal_.applicationGuiLatestVersion = value; }
  void setApplicationUpdateUrl(OptionalTextView value) { internal_.applicationUpdateUrl = value; }
  void setKernelVersionOnPinPad(OptionalTextView value) { internal_.kernelVersionOnPinPad = value; }
  void setLastTmsKernelVersion(OptionalTextView value) { internal_.lastTmsKernelVersion = value; }
  void setRequireCaKeysUpdate(bool required) { internal_.requireCaKeysUpdate = required; }
  void setRequireIccAppsUpdate(bool required) { internal_.requireIccAppsUpdate = required; }
  void setPoiInformation(std::optional<CEXPointOfInteraction> poi) { internal_.poiInformation = std::move(poi); }
  /// Separated by commas.
  void setReceiptCopyToEmailAddresses(OptionalTextView value);

  // ---- Validating setters, each with an error code of its own. One that fails may have changed part of its
  // settings, so the copy must not be saved afterwards.

  [[nodiscard]] Result<> setTestDeraReviTerminalId(OptionalTextView value);
  [[nodiscard]] Result<> setTestTransactionKey(OptionalTextView value);
  [[nodiscard]] Result<> setTestVovEZAUsername(OptionalTextView value);
  [[nodiscard]] Result<> setTestVovEZAPassword(OptionalTextView value);
  [[nodiscard]] Result<> setLiveDeraReviTerminalId(OptionalTextView value);
  [[nodiscard]] Result<> setLiveTransactionKey(OptionalTextView value);
  [[nodiscard]] Result<> setLiveVovEZAUsername(OptionalTextView value);
  [[nodiscard]] Result<> setLiveVovEZAPassword(OptionalTextView value);
  /// Only a PIN pad that is paired and connected.
  [[nodiscard]] Result<> setPinpadName(OptionalTextView value);

  // "Y" or "N".
  [[nodiscard]] Result<> setIsQuickRefundsSupported(OptionalTextView value);
  [[nodiscard]] Result<> setLinkedRefundsSupported(OptionalTextView value);
  [[nodiscard]] Result<> setStandaloneRefundsSupported(OptionalTextView value);
  [[nodiscard]] Result<> setCashSupported(OptionalTextView value);
  [[nodiscard]] Result<> setChequeSupported(OptionalTextView value);
  [[nodiscard]] Result<> setReceiptCopyToSelf(OptionalTextView value);
  [[nodiscard]] Result<> setOutputDebugging(OptionalTextView value);
  [[nodiscard]] Result<> setSimulateCommsFailure(OptionalTextView value);
  [[nodiscard]] Result<> setSignatureCaptureSupported(OptionalTextView value);
  [[nodiscard]] Result<> setSignatureCheckRequired(OptionalTextView value);
  [[nodiscard]] Result<> setSignatureCheckRequiredWhenNoCvm(OptionalTextView value);
  [[nodiscard]] Result<> setNoCvmRefundsSupported(OptionalTextView value);
  [[nodiscard]] Result<> setOfflineAuthsSupported(OptionalTextView value);
  [[nodiscard]] Result<> setForcedAcceptanceSupported(OptionalTextView value);
  [[nodiscard]] Result<> setPartialApprovalsSupported(OptionalTextView value);

  // "Y" or "N" as the first item of a list.
  [[nodiscard]] Result<> setDeferredAuthsSupported(OptionalTextView value);
  [[nodiscard]] Result<> setMobilePos(OptionalTextView value);
  [[nodiscard]] Result<> setPciP2PESupported(OptionalTextView value);
  [[nodiscard]] Result<> setTmsLogOfflineDataEnabled(OptionalTextView value);
  [[nodiscard]] Result<> setOperatorPinRequiredForRefunds(OptionalTextView value);

  // Texts of a fixed form.
  [[nodiscard]] Result<> setCountryCode(OptionalTextView value);
  [[nodiscard]] Result<> setMerchantNameAddress(OptionalTextView value);
  [[nodiscard]] Result<> setVovEzaEmailAddress(OptionalTextView value);
  [[nodiscard]] Result<> setTerminalSerialNumber(OptionalTextView value);
  [[nodiscard]] Result<> setTerminalType(OptionalTextView value);
  [[nodiscard]] Result<> setTerminalCapabilities(OptionalTextView value);
  [[nodiscard]] Result<> setTerminalAdditionalCapabilities(OptionalTextView value);
  [[nodiscard]] Result<> setTransactionCategoryCode(OptionalTextView value);
  [[nodiscard]] Result<> setTimeOut1(OptionalTextView value);
  [[nodiscard]] Result<> setTimeOut2(OptionalTextView value);
  [[nodiscard]] Result<> setTimeOut3(OptionalTextView value);
  [[nodiscard]] Result<> setPOSModeEnrtyCode(OptionalTextView value);
  [[nodiscard]] Result<> setProcessType(OptionalTextView value);
  [[nodiscard]] Result<> setConstraintChecks(OptionalTextView value);
  [[nodiscard]] Result<> setOperatorPin(OptionalTextView value);

  // Amounts in major units.
  [[nodiscard]] Result<> setMaximumAmount(OptionalTextView value);
  [[nodiscard]] Result<> setMinimumAmount(OptionalTextView value);

  // Whole numbers.
  [[nodiscard]] Result<> setFloorLimits(OptionalTextView value);
  [[nodiscard]] Result<> setOfflineTransactionVolumeLimits(OptionalTextView value);
  [[nodiscard]] Result<> setOfflineRequestRetryMaximumTimeInterval(OptionalTextView value);
  [[nodiscard]] Result<> setOfflineRequestRetryMinimumTimeInterval(OptionalTextView value);
  [[nodiscard]] Result<> setServerTimeout(OptionalTextView value);
  [[nodiscard]] Result<> setUSCommonDebitSelectionMode(OptionalTextView value);
  [[nodiscard]] Result<> setReceiptSourceEmail(OptionalTextView value);
  [[nodiscard]] Result<> setReceiptSourceSms(OptionalTextView value);

  // A number as the first item of a list; an empty text restores the default.
  [[nodiscard]] Result<> setDeferredAuthRequestPeriod(OptionalTextView value);
  [[nodiscard]] Result<> setDeferredAuthDeclineRetryPeriod(OptionalTextView value);
  [[nodiscard]] Result<> setRequestQueueMaximumTimeInterval(OptionalTextView value);
  [[nodiscard]] Result<> setRequestQueueMinimumTimeInterval(OptionalTextView value);
  [[nodiscard]] Result<> setRequestQueueRandomTimeInterval(OptionalTextView value);
  [[nodiscard]] Result<> setOperationHeadTimeout(OptionalTextView value);
  [[nodiscard]] Result<> setOperationPostTimeout(OptionalTextView value);
  [[nodiscard]] Result<> setTransferModePullIntervalTimeout(OptionalTextView value);

  // Four card input flags, such as "1,0,1,1".
  [[nodiscard]] Result<> setCardDataInputCapability(OptionalTextView value);
  [[nodiscard]] Result<> setRefundSignatureCheckRequired(OptionalTextView value);
  [[nodiscard]] Result<> setRefundAmountConfirmationRequired(OptionalTextView value);
  [[nodiscard]] Result<> setSaleAmountConfirmationRequired(OptionalTextView value);

  // A default and its exceptions, such as "1000|A0000000031010,500".
  [[nodiscard]] Result<> setTerminalRiskManagementData(OptionalTextView value);
  [[nodiscard]] Result<> setForceOnline(OptionalTextView value);
  [[nodiscard]] Result<> setRandomTargetPercentage(OptionalTextView value);
  [[nodiscard]] Result<> setMaxRandomTargetPercentage(OptionalTextView value);
  [[nodiscard]] Result<> setRandomThresholdValue(OptionalTextView value);
  [[nodiscard]] Result<> setFloorLimit(OptionalTextView value);
  [[nodiscard]] Result<> setTdol(OptionalTextView value);
  [[nodiscard]] Result<> setDdol(OptionalTextView value);

  // XML documents.
  [[nodiscard]] Result<> setMerchantAccounts(OptionalTextView value);
  [[nodiscard]] Result<> setTerminalConfiguration(OptionalTextView value);
  /// An empty text clears it.
  [[nodiscard]] Result<> setPciP2PEConfig(OptionalTextView value);

  // Forms of their own.
  /// Items of "AID,version,default,denial,online", separated by "|".
  [[nodiscard]] Result<> setICCTacSet(OptionalTextView value);
  /// "2" for automatic confirmation, "1" for none.
  [[nodiscard]] Result<> setPartialApprovalsCompletionSupport(OptionalTextView value);
  /// "2" for on, "0" for off.
  [[nodiscard]] Result<> setOfflineSupport(OptionalTextView value);
  /// "Y", or anything else for no.
  [[nodiscard]] Result<> setRkiKeyAvailable(OptionalTextView value);
  /// "N", or "Y,retries".
  [[nodiscard]] Result<> setOperatorPinRequiredForVerification(OptionalTextView value);
  /// Language and country: "en,gbr".
  [[nodiscard]] Result<> setTerminalLanguage(OptionalTextView value);
  /// Calling code and trunk prefix: "44,0".
  [[nodiscard]] Result<> setInternationalDiallingCode(OptionalTextView value);
  /// "acquirer,provider".
  [[nodiscard]] Result<> setTestReceiptSelectorOverride(OptionalTextView value);
  /// Credit and debit: "1,0".
  [[nodiscard]] Result<> setMagstripeAccountTypesSupported(OptionalTextView value);
  /// On the device and at the end of the day: "1,0". Also sets the local tipping mode.
  [[nodiscard]] Result<> setTippingSupported(OptionalTextView value);
  /// Seconds, and perhaps whether it applies: "300,Y".
  [[nodiscard]] Result<> setPinPadConnectionTimeout(OptionalTextView value);
  /// At most 50 characters. An empty text clears it.
  [[nodiscard]] Result<> setSOAPUsername(OptionalTextView value);
  /// An empty text clears it.
  [[nodiscard]] Result<> setSOAPPassword(OptionalTextView value);

  // ---- Kept in the store itself, with no save.

  bool areLastTransactionICCTagsAvailable() const;
  [[nodiscard]] Result<OptionalList<CEXIccTag>> lastTransactionICCTags() const;
  /// No tags clear them.
  [[nodiscard]] Result<> setLastTransactionICCTags(std::span<const CEXIccTag> tags) const;

  // The file operations need a selected PIN pad, and the reads see only the files of its type.
  /// `data` is Base64. With neither data nor version the file is removed. A failure keeps the old file.
  [[nodiscard]] Result<> setFile(std::string_view identifier, std::string_view fileCategory, std::string_view data,
                                 OptionalTextView version, OptionalTextView filename,
                                 std::string_view pinPadType) const;
  [[nodiscard]] Result<std::optional<SQLiteHelper::Versions>> getIdentifiers(std::string_view fileCategory) const;
  [[nodiscard]] Result<std::optional<SQLiteHelper::Versions>> getFileNameVersions(std::string_view fileCategory) const;
  [[nodiscard]] Result<std::optional<Bytes>> getData(std::string_view identifier, OptionalTextView version,
                                                     std::string_view fileCategory) const;
  [[nodiscard]] Result<std::optional<Bytes>> getData(std::string_view identifier, std::string_view fileCategory) const;
  [[nodiscard]] Result<OptionalText> getFilename(std::string_view identifier, OptionalTextView version,
                                                 std::string_view fileCategory) const;
  [[nodiscard]] Result<OptionalText> getFilename(std::string_view identifier, std::string_view fileCategory) const;

  // ---- Left on this one object for receipts; neither stored nor copied.

  Details lastCompletedTransactionDetails() const { return lastCompleted_.get(); }
  void setLastCompletedTransactionDetails(Details details) { lastCompleted_.set(std::move(details)); }
  Details lastLinkedRefundTransactionDetails() const { return lastLinkedRefund_.get(); }
  void setLastLinkedRefundTransactionDetails(Details details) { lastLinkedRefund_.set(std::move(details)); }
  Details lastSignatureTransactionDetails() const { return lastSignature_.get(); }
  void setLastSignatureTransactionDetails(Details details) { lastSignature_.set(std::move(details)); }

 private:
  enum class Mode { test, live };

  Result<> saveSettings(bool saveInternal, bool savePublic);
  Result<> setGatewayCredential(OptionalTextView value, OptionalText& setting, Mode mode, bool isValid, int code);
  Result<> setWebCredential(OptionalTextView value, OptionalText& setting, Mode mode, bool isValid, int code);
  Result<> setServiceCredential(OptionalTextView value, OptionalText& setting, bool isValid, int code);
  bool isCurrent(Mode mode) const { return liveMode() == (mode == Mode::live); }
  const TmsMerchantAccount* findCardAccount(OptionalTextView aid, OptionalTextView pan) const;
  std::optional<Currency> findAutoSelectableCurrencyForPaymentMethod(
      std::span<const Currency> currencies, const std::optional<Currency>& earlierChoice) const;
  Result<SQLiteHelper> storeForFiles() const;

  PublicSettings public_;
  InternalSettings internal_;
  bool tmsUpdateRequired_ = false;
  bool transactionHistoryResetRequired_ = false;
  Guarded<Details> lastCompleted_;
  Guarded<Details> lastLinkedRefund_;
  Guarded<Details> lastSignature_;
};

}  // namespace tessaro::derarevi

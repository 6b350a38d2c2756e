/*
 * Moves two groups of settings between their structs and a NamedValues store, one stored name per
 * field. Two constant tables pair each name with a member pointer, and load and save walk the
 * table of their own struct, so a field with a row takes part in both directions. For field types
 * that need their own treatment, StoredSetting calls the loadValue and saveValue overloads here,
 * chosen by the type of the field. The two overloads for a type must stay a matching pair, since
 * one reads back what the other has written.
 */
#include "tessaro/derarevi/properties/settings.h"

#include "tessaro/derarevi/store/stored_settings.h"

namespace tessaro::derarevi {

// `StoredSetting` finds these by their arguments, which it could not in an unnamed namespace.

static void loadValue(const NamedValues& values, std::string_view name, std::optional<Currency>& value) {
  // The field is overwritten with whatever the lookup gives. The value it held before, such as a
  // default, is not kept as a fallback.
  value = values.selectCurrency(name);
}

// An unset currency is passed on as well, so it is insertCurrency that settles how absence is
// stored.
static void saveValue(NamedValues& values, std::string_view name, const std::optional<Currency>& value) {
  values.insertCurrency(name, value);
}

// Reads lists of the type that the perApplication setter rule builds. That rule leaves the list
// absent, rather than empty, when a text names no exceptions, so code that uses such a field has
// to allow for both.
static void loadValue(const NamedValues& values, std::string_view name, OptionalList<ValuePair>& value) {
  value = values.selectSetData(name);
}

static void saveValue(NamedValues& values, std::string_view name, const OptionalList<ValuePair>& value) {
  // Goes with selectSetData in the overload above. A change of format has to be made to both
  // calls, and values that are already stored still have the old one.
  values.insertSetData(name, value);
}

// The element type alone tells this overload from the one for pairs. The two kinds of list go
// through different NamedValues calls, so turning a field from one type into the other also
// changes how its stored value is read.
static void loadValue(const NamedValues& values, std::string_view name, OptionalList<ApplicationData>& value) {
  value = values.selectApplicationData(name);
}

static void saveValue(NamedValues& values, std::string_view name, const OptionalList<ApplicationData>& value) {
  values.insertApplicationData(name, value);
}

static void loadValue(const NamedValues& values, std::string_view name, OptionalList<std::string>& value) {
  // The comma must be the same separator that saveValue passes to insertStringArray, or a saved
  // list would be divided at the wrong places.
  value = values.selectStringArray(name, ",");
}

static void saveValue(NamedValues& values, std::string_view name, const OptionalList<std::string>& value) {
  values.insertStringArray(name, value, ",");
}

// Nothing in the call to selectObject names a type; it is this overload that ties it to
// CEXPointOfInteraction. A setting that holds another kind of object would need its own pair of
// overloads.
static void loadValue(const NamedValues& values, std::string_view name, std::optional<CEXPointOfInteraction>& value) {
  value = values.selectObject(name);
}

static void saveValue(NamedValues& values, std::string_view name, const std::optional<CEXPointOfInteraction>& value) {
  values.insertObject(name, value);
}

// One template serves the merchant accounts, the terminal configuration and the P2PE
// configuration, because the compiler deduces Document from the field. A further document type
// needs no overload of its own.
template <typename Document>
static void loadValue(const NamedValues& values, std::string_view name, ParsedDocument<Document>& value) {
  // The document is built anew from its stored text on each load, through the same constructor
  // that the document setter rule uses for a new text.
  value = ParsedDocument<Document>(values.selectString(name));
}

template <typename Document>
static void saveValue(NamedValues& values, std::string_view name, const ParsedDocument<Document>& value) {
  // Only the text goes into the store, nothing of the parsed form, so a change to the parsed types
  // does not alter what is written here.
  values.insertString(name, value.text());
}

namespace {

using Public = PublicSettings;
using Internal = InternalSettings;
using PublicSetting = StoredSetting<Public, std::optional<Currency>>;
using InternalSetting =
    StoredSetting<Internal, OptionalList<ValuePair>, OptionalList<ApplicationData>, OptionalList<std::string>,
                  std::optional<CEXPointOfInteraction>, ParsedDocument<TmsMerchantAccounts>,
                  ParsedDocument<TerminalConfiguration>, ParsedDocument<P2PEConfiguration>>;

// The names are a stored format, odd capitals included.
constexpr PublicSetting kPublicSettings[]{
    {"liveMode", &Public::liveMode},
    {"testDeraReviTerminalId", &Public::testDeraReviTerminalId},
    {"testTransactionKey", &Public::testTransactionKey},
    {"testVovEZAUsername", &Public::testVovEZAUsername},
    {"testVovEZAPassword", &Public::testVovEZAPassword},
    {"liveDeraReviTerminalId", &Public::liveDeraReviTerminalId},
    {"liveTransactionKey", &Public::liveTransactionKey},
    {"liveVovEZAUsername", &Public::liveVovEZAUsername},
    {"liveVovEZAPassword", &Public::liveVovEZAPassword},
    {"currency", &Public::currency},
    {"pinpadName", &Public::pinpadName},
};

// The string is the name in the store and the pointer is the field in the code, and neither is
// derived from the other. So usCommonDebitMode is kept under "USCommonDebitMode", and a field can
// be renamed freely while its string stays. A field without a row is neither loaded nor saved, and
// a string used in two rows would make two fields share one stored value. The type list of
// InternalSetting above has to cover field types that StoredSetting does not handle by itself.
constexpr InternalSetting kInternalSettings[]{
    {"serverUrl", &Internal::serverUrl},
    {"serverTimeout", &Internal::serverTimeout},
    {"vovEzaUrl", &Internal::vovEzaUrl},
    {"vovEzaEmail", &Internal::vovEzaEmail},
    {"soapUsername", &Internal::soapUsername},
    {"soapPassword", &Internal::soapPassword},
    {"requestQueueRandomTimeInterval", &Internal::requestQueueRandomTimeInterval},
    {"requestQueueMinimumTimeInterval", &Internal::requestQueueMinimumTimeInterval},
    {"requestQueueMaximumTimeInterval", &Internal::requestQueueMaximumTimeInterval},
    {"operationHeadTimeout", &Internal::operationHeadTimeout},
    {"operationPostTimeout", &Internal::operationPostTimeout},
    {"transferModePullIntervalTimeout", &Internal::transferModePullIntervalTimeout},
    {"merchantAccountsString", &Internal::merchantAccountsString},
    {"merchantNameAndAddress", &Internal::merchantNameAndAddress},
    {"merchantCategoryCode", &Internal::merchantCategoryCode},
    {"receiptCopyToSelf", &Internal::receiptCopyToSelf},
    {"receiptHeader", &Internal::receiptHeader},
    {"receiptFooter", &Internal::receiptFooter},
    {"receiptCopyToEmailAddresses", &Internal::receiptCopyToEmailAddresses},
    {"receiptSourceEmail", &Internal::receiptSourceEmail},
    {"receiptSourceSms", &Internal::receiptSourceSms},
    {"phoneNumberTrunkPrefix", &Internal::phoneNumberTrunkPrefix},
    {"phoneNumberInternationalCallingCode", &Internal::phoneNumberInternationalCallingCode},
    {"testReceiptSelectorAcquirerOverride", &Internal::testReceiptSelectorAcquirerOverride},
    {"testReceiptSelectorProviderOverride", &Internal::testReceiptSelectorProviderOverride},
    {"countryCode", &Internal::countryCode},
    {"constraintChecks", &Internal::constraintChecks},
    {"terminalSerialNumber", &Internal::terminalSerialNumber},
    {"terminalType", &Internal::terminalType},
    {"terminalCapabilities", &Internal::terminalCapabilities},
    {"terminalAdditionalCapabilities", &Internal::terminalAdditionalCapabilities},
    {"transactionCategoryCode", &Internal::transactionCategoryCode},
    {"timeOut1", &Internal::timeOut1},
    {"timeOut2", &Internal::timeOut2},
    {"timeOut3", &Internal::timeOut3},
    {"terminalLanguage", &Internal::terminalLanguage},
    {"posModeEntryCode", &Internal::posModeEntryCode},
    {"processType", &Internal::processType},
    {"mobilePos", &Internal::mobilePos},
    {"USCommonDebitMode", &Internal::usCommonDebitMode},
    {"terminalConfigurationString", &Internal::terminalConfigurationString},
    {"applicationData", &Internal::applicationData},
    {"defaultForceOnline", &Internal::defaultForceOnline},
    {"forceOnlineSet", &Internal::forceOnlineSet},
    {"defaultRandomTargetPercentage", &Internal::defaultRandomTargetPercentage},
    {"randomTargetPercentageSet", &Internal::randomTargetPercentageSet},
    {"defaultMaxRandomTargetPercentage", &Internal::defaultMaxRandomTargetPercentage},
    {"maxRandomTargetPercentageSet", &Internal::maxRandomTargetPercentageSet},
    {"defaultRandomThresholdValue", &Internal::defaultRandomThresholdValue},
    {"randomThresholdValueSet", &Internal::randomThresholdValueSet},
    {"defaultFloorLimit", &Internal::defaultFloorLimit},
    {"floorLimitSet", &Internal::floorLimitSet},
    {"defaultTdol", &Internal::defaultTdol},
    {"tdolSet", &Internal::tdolSet},
    {"defaultDdol", &Internal::defaultDdol},
    {"ddolSet", &Internal::ddolSet},
    {"defaultTerminalRiskManagementData", &Internal::defaultTerminalRiskManagementData},
    {"terminalRiskManagementDataSet", &Internal::terminalRiskManagementDataSet},
    {"maximumAmount", &Internal::maximumAmount},
    {"minimumAmount", &Internal::minimumAmount},
    {"cashSupported", &Internal::cashSupported},
    {"chequeSupported", &Internal::chequeSupported},
    {"linkedRefundsSupported", &Internal::linkedRefundsSupported},
    {"standaloneRefundsSupported", &Internal::standaloneRefundsSupported},
    {"fullIccRefundsSupported", &Internal::fullIccRefundsSupported},
    {"noCvmRefundsSupported", &Internal::noCvmRefundsSupported},
    {"magstripeCreditSupported", &Internal::magstripeCreditSupported},
    {"magstripeDebitSupported", &Internal::magstripeDebitSupported},
    {"partialApprovalsSupported", &Internal::partialApprovalsSupported},
    {"partialApprovalsAutoconfirmSupported", &Internal::partialApprovalsAutoconfirmSupported},
    {"onDeviceTippingSupported", &Internal::onDeviceTippingSupported},
    {"endOfDayTippingSupported", &Internal::endOfDayTippingSupported},
    {"cardDataInputCapability", &Internal::cardDataInputCapability},
    {"refundSignatureCheckRequired", &Internal::refundSignatureCheckRequired},
    {"refundAmountConfirmationRequired", &Internal::refundAmountConfirmationRequired},
    {"saleAmountConfirmationRequired", &Internal::saleAmountConfirmationRequired},
    {"signatureCaptureSupported", &Internal::signatureCaptureSupported},
    {"signatureCheckRequired", &Internal::signatureCheckRequired},
    {"signatureCheckRequiredWhenNoCvm", &Internal::signatureCheckRequiredWhenNoCvm},
    {"operatorPin", &Internal::operatorPin},
    {"operatorPinRequiredForVerification", &Internal::operatorPinRequiredForVerification},
    {"operatorPinForVerificationNumberOfRetries", &Internal::operatorPinForVerificationNumberOfRetries},
    {"operatorPinRequiredForRefunds", &Internal::operatorPinRequiredForRefunds},
    {"offlineProcessingSupported", &Internal::offlineProcessingSupported},
    {"offlineAuthsSupported", &Internal::offlineAuthsSupported},
    {"forcedAcceptanceSupported", &Internal::forcedAcceptanceSupported},
    {"DeferredAuthsSupported", &Internal::deferredAuthsSupported},
    {"emvFloorLimit", &Internal::emvFloorLimit},
    {"magstripeFloorLimit", &Internal::magstripeFloorLimit},
    {"contactlessEmvFloorLimit", &Internal::contactlessEmvFloorLimit},
    {"contactlessMagstripeFloorLimit", &Internal::contactlessMagstripeFloorLimit},
    {"offlineStoredRequestsLimit", &Internal::offlineStoredRequestsLimit},
    {"offlineAmountLimit", &Internal::offlineAmountLimit},
    {"offlineRequestRetryMaximumPeriod", &Internal::offlineRequestRetryMaximumPeriod},
    {"offlineRequestRetryMinimumPeriod", &Internal::offlineRequestRetryMinimumPeriod},
    {"DeferredAuthRequestPeriod", &Internal::deferredAuthRequestPeriod},
    {"DeferredAuthDeclineRetryPeriod", &Internal::deferredAuthDeclineRetryPeriod},
    {"poiInformation", &Internal::poiInformation},
    {"kernelVersionOnPinPad", &Internal::kernelVersionOnPinPad},
    {"lastTmsKernelVersion", &Internal::lastTmsKernelVersion},
    {"requireCaKeysUpdate", &Internal::requireCaKeysUpdate},
    {"requireIccAppsUpdate", &Internal::requireIccAppsUpdate},
    {"pinPadConnectionTimeOut", &Internal::pinPadConnectionTimeOut},
    {"pinPadConnectionTimeoutEnabled", &Internal::pinPadConnectionTimeoutEnabled},
    {"rkiKeyAvailable", &Internal::rkiKeyAvailable},
    {"pciP2PESupported", &Internal::pciP2PESupported},
    {"pciP2PEConfigurationString", &Internal::pciP2PEConfigurationString},
    {"applicationLatestVersion", &Internal::applicationLatestVersion},
    {"applicationGuiLatestVersion", &Internal::applicationGuiLatestVersion},
    {"applicationUpdateUrl", &Internal::applicationUpdateUrl},
    {"outputDebugging", &Internal::outputDebugging},
    {"simulateCommsFailure", &Internal::simulateCommsFailure},
    {"TmsLogOfflineDataEnabled", &Internal::tmsLogOfflineDataEnabled},
};

}  // namespace

// Changes this object in place, one row after another. If a row threw, the fields of the rows
// before it would already hold their new values.
void PublicSettings::load(const NamedValues& values) {
  for (const auto& setting : kPublicSettings) setting.load(values, *this);
}

// Adds to the given values without clearing them first. The two tables have no name in common, so
// both structs can be saved into the same NamedValues; a new row must not reuse a name from the
// other table if that is to hold.
void PublicSettings::save(NamedValues& values) const {
  for (const auto& setting : kPublicSettings) setting.save(values, *this);
}

// The setter rules are not called from here. Tightening a rule therefore affects texts that are
// set from then on, not values that are already in the store.
void InternalSettings::load(const NamedValues& values) {
  for (const auto& setting : kInternalSettings) setting.load(values, *this);
}

// Uses the same table as load, so a changed string takes effect in both directions at once. A
// value saved earlier remains under its old name, where load no longer looks for it.
void InternalSettings::save(NamedValues& values) const {
  for (const auto& setting : kInternalSettings) setting.save(values, *this);
}

}  // namespace tessaro::derarevi

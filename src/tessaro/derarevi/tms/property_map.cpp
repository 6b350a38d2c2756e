/*
 * Takes one property from terminal management, as a name and a text, and hands the text to the
 * setter that belongs to the name. A constant table pairs the names with pointers to member
 * functions of two classes, one for the terminal's properties and one for the state of updates.
 * `applyServerProperty` searches the table, and `SetterCall` then picks the object of the matching
 * class and calls the setter on it. Values are not parsed or checked on the way, so that is left
 * to the setters.
 */
#include "tessaro/derarevi/tms/property_map.h"

#include <variant>

namespace tessaro::derarevi {
namespace {

using Properties = DeraReviMobilePropertiesImpl;

// The four alternatives are two owning classes times two return types. The type of the pointer in
// a table row selects the alternative, so a setter with another signature does not compile there.
// Such a setter would need an alternative here and, unless it fits one of the two templates, an
// overload in `SetterCall`.
struct ServerProperty {
  std::string_view name;
  std::variant<Result<> (Properties::*)(OptionalTextView), void (Properties::*)(OptionalTextView),
               Result<> (TmsUpdateProperty::*)(OptionalTextView), void (TmsUpdateProperty::*)(OptionalTextView)>
      setter;
};

// Names must match exactly, with case and leading underscore: `_OutputDebugging` is found,
// `OutputDebugging` is not. A setter can be named differently from its property, as with
// `OperationPollTimeout`, which leads to `setTransferModePullIntervalTimeout`, so check the
// pairing by the row and not by likeness. The search takes the first match, so a second row with
// the same name would have no effect. The order of the rows does not matter otherwise. Rows after
// the blank line act on `TmsUpdateProperty`.
constexpr ServerProperty kServerProperties[]{
    {"ApplicationGuiLatestVersion", &Properties::setApplicationGuiLatestVersion},
    {"ApplicationLatestVersion", &Properties::setApplicationLatestVersion},
    {"ApplicationUpdateUrl", &Properties::setApplicationUpdateUrl},
    {"CardDataInputCapability", &Properties::setCardDataInputCapability},
    {"CashSupported", &Properties::setCashSupported},
    {"ChequeSupported", &Properties::setChequeSupported},
    {"ConstraintChecks", &Properties::setConstraintChecks},
    {"DDOL", &Properties::setDdol},
    {"DeferredAuthDeclineRetryPeriod", &Properties::setDeferredAuthDeclineRetryPeriod},
    {"DeferredAuthRequestPeriod", &Properties::setDeferredAuthRequestPeriod},
    {"DeferredAuthsSupported", &Properties::setDeferredAuthsSupported},
    {"FloorLimit", &Properties::setFloorLimit},
    {"FloorLimits", &Properties::setFloorLimits},
    {"ForceOnline", &Properties::setForceOnline},
    {"ForcedAcceptanceSupported", &Properties::setForcedAcceptanceSupported},
    {"FullIccRefundsSupported", &Properties::setIsQuickRefundsSupported},
    {"IccTacSets", &Properties::setICCTacSet},
    {"InternationalDiallingCode", &Properties::setInternationalDiallingCode},
    {"LinkedRefundsSupported", &Properties::setLinkedRefundsSupported},
    {"MagstripeAccountTypesSupported", &Properties::setMagstripeAccountTypesSupported},
    {"MaxTargetPercentageUsedInRandomSelection", &Properties::setMaxRandomTargetPercentage},
    {"MaximumAmount", &Properties::setMaximumAmount},
    {"MerchantAccounts", &Properties::setMerchantAccounts},
    {"MerchantNameAndLocation", &Properties::setMerchantNameAddress},
    {"MinimumAmount", &Properties::setMinimumAmount},
    {"MobilePos", &Properties::setMobilePos},
    {"NoCvmRefundsSupported", &Properties::setNoCvmRefundsSupported},
    {"OfflineAuthsSupported", &Properties::setOfflineAuthsSupported},
    {"OfflineRequestRetryMaximumTimeInterval", &Properties::setOfflineRequestRetryMaximumTimeInterval},
    {"OfflineRequestRetryMinimumTimeInterval", &Properties::setOfflineRequestRetryMinimumTimeInterval},
    {"OfflineSupport", &Properties::setOfflineSupport},
    {"OfflineTransactionVolumeLimits", &Properties::setOfflineTransactionVolumeLimits},
    {"OperationHeadTimeout", &Properties::setOperationHeadTimeout},
    {"OperationPollTimeout", &Properties::setTransferModePullIntervalTimeout},
    {"OperationPostTimeout", &Properties::setOperationPostTimeout},
    {"OperatorPin", &Properties::setOperatorPin},
    {"OperatorPinRequiredRefunds", &Properties::setOperatorPinRequiredForRefunds},
    {"OperatorPinRequiredVerification", &Properties::setOperatorPinRequiredForVerification},
    {"PartialApprovalsCompletionSupport", &Properties::setPartialApprovalsCompletionSupport},
    {"PartialApprovalsSupported", &Properties::setPartialApprovalsSupported},
    {"PciP2PESupported", &Properties::setPciP2PESupported},
    {"PinPadConnectionTimeout", &Properties::setPinPadConnectionTimeout},
    {"PosEntryModeCode", &Properties::setPOSModeEnrtyCode},
    {"ProcessType", &Properties::setProcessType},
    {"ReceiptCopyToEmailAddresses", &Properties::setReceiptCopyToEmailAddresses},
    {"ReceiptCopyToSelf", &Properties::setReceiptCopyToSelf},
    {"ReceiptFooter", &Properties::setReceiptFooter},
    {"ReceiptHeader", &Properties::setReceiptHeader},
    {"ReceiptSourceEmail", &Properties::setReceiptSourceEmail},
    {"ReceiptSourceSms", &Properties::setReceiptSourceSms},
    {"RefundAmountConfirmationRequired", &Properties::setRefundAmountConfirmationRequired},
    {"RefundSignatureCheckRequired", &Properties::setRefundSignatureCheckRequired},
    {"RequestQueueMaximumTimeInterval", &Properties::setRequestQueueMaximumTimeInterval},
    {"RequestQueueMinimumTimeInterval", &Properties::setRequestQueueMinimumTimeInterval},
    {"RequestQueueRandomTimeInterval", &Properties::setRequestQueueRandomTimeInterval},
    {"RkiKeyIsAvailable", &Properties::setRkiKeyAvailable},
    {"SaleAmountConfirmationRequired", &Properties::setSaleAmountConfirmationRequired},
    {"ServerTimeout", &Properties::setServerTimeout},
    {"ServerUrl", &Properties::setServerUrl},
    {"SignatureCaptureSupported", &Properties::setSignatureCaptureSupported},
    {"SignatureCheckRequired", &Properties::setSignatureCheckRequired},
    {"SignatureCheckRequiredWhenNoCvm", &Properties::setSignatureCheckRequiredWhenNoCvm},
    {"SoapPassword", &Properties::setSOAPPassword},
    {"SoapUsername", &Properties::setSOAPUsername},
    {"StandaloneRefundsSupported", &Properties::setStandaloneRefundsSupported},
    {"TDOL", &Properties::setTdol},
    {"TargetPercentageUsedInRandomSelection", &Properties::setRandomTargetPercentage},
    {"TerminalAdditionalCapabilities", &Properties::setTerminalAdditionalCapabilities},
    {"TerminalCapabilities", &Properties::setTerminalCapabilities},
    {"TerminalCountryCode", &Properties::setCountryCode},
    {"TerminalLanguage", &Properties::setTerminalLanguage},
    {"TerminalRiskManagementData", &Properties::setTerminalRiskManagementData},
    {"TerminalSerialNumber", &Properties::setTerminalSerialNumber},
    {"TerminalType", &Properties::setTerminalType},
    {"TestReceiptSelectorOverride", &Properties::setTestReceiptSelectorOverride},
    {"ThresholdValueUsedInRandomSelection", &Properties::setRandomThresholdValue},
    {"TimeOut1", &Properties::setTimeOut1},
    {"TimeOut2", &Properties::setTimeOut2},
    {"TimeOut3", &Properties::setTimeOut3},
    {"TippingSupported", &Properties::setTippingSupported},
    {"TransactionCategoryCode", &Properties::setTransactionCategoryCode},
    {"UsCommonDebitSelectionMode", &Properties::setUSCommonDebitSelectionMode},
    {"VovEzaEmailAddress", &Properties::setVovEzaEmailAddress},
    {"VovEzaUrl", &Properties::setVovEzaUrl},
    {"_LogOfflineTransactionData", &Properties::setTmsLogOfflineDataEnabled},
    {"_OutputDebugging", &Properties::setOutputDebugging},
    {"_SimulateCommsFailure", &Properties::setSimulateCommsFailure},

    {"ApplicationState", &TmsUpdateProperty::setApplicationState},
    {"ConfigRequiredUtc", &TmsUpdateProperty::setConfigRequiredUtc},
    {"LastUpdateUtc", &TmsUpdateProperty::setLastConfigUpdateUtc},
    {"MaximumDaysBetweenTmsUpdates", &TmsUpdateProperty::setMaximumDaysBetweenConfigUpdates},
    {"MinimumMinutesBetweenStatusChecks", &TmsUpdateProperty::setMinimumMinutesBetweenStatusChecks},
    {"TerminalState", &TmsUpdateProperty::setTerminalState},
};

/// Calls a setter on whichever of the two objects it belongs to.
struct SetterCall {
  // `Owner` is deduced from the setter's class and selects the reference by its type. That works
  // only while the types in `owners` differ from each other.
  template <typename Owner>
  Result<> operator()(Result<> (Owner::*setter)(OptionalTextView)) const {
    return (std::get<Owner&>(owners).*setter)(value);
  }

  template <typename Owner>
  Result<> operator()(void (Owner::*setter)(OptionalTextView)) const {
    (std::get<Owner&>(owners).*setter)(value);
    // A void setter has no way to report an error, so it counts as a success. `std::visit` also
    // needs the same return type from both overloads.
    return {};
  }

  // These are references, so the setters change the caller's own objects.
  std::tuple<Properties&, TmsUpdateProperty&> owners;
  // This becomes a present `OptionalTextView` at the call, even when the text is empty, so a
  // setter called from here is not given an absent value.
  std::string_view value;
};

}  // namespace

// Runs at most one setter for each call. `LastUpdateUtc`, for example, passes over the rows for
// `Properties`, matches in the last group and calls `setLastConfigUpdateUtc` on `updateState`.
Result<> applyServerProperty(std::string_view name, std::string_view value, DeraReviMobilePropertiesImpl& properties,
                             TmsUpdateProperty& updateState) {
  for (const auto& property : kServerProperties) {
    if (property.name == name) return std::visit(SetterCall{{properties, updateState}, value}, property.setter);
  }
  // An unknown name gives the same result as a setter that succeeded, so the caller cannot tell
  // the two apart. A caller that stops at the first error is therefore not stopped by a property
  // that has no row here.
  return {};
}

}  // namespace tessaro::derarevi

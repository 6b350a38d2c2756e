// The setters that are one rule applied to one setting. Each ends with the code of its refusal.
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/properties/setter_rules.h"

namespace tessaro::derarevi {

using Properties = DeraReviMobilePropertiesImpl;

// "Y" or "N".

Result<> Properties::setIsQuickRefundsSupported(OptionalTextView value) {
  // Quick refunds have no member of their own: the value is kept in `fullIccRefundsSupported`, so
  // a search for the stored setting must look for that name.
  return rules::flag(value, internal_.fullIccRefundsSupported, false, 6067);
}

Result<> Properties::setLinkedRefundsSupported(OptionalTextView value) {
  return rules::flag(value, internal_.linkedRefundsSupported, false, 6054);
}

Result<> Properties::setStandaloneRefundsSupported(OptionalTextView value) {
  return rules::flag(value, internal_.standaloneRefundsSupported, false, 6055);
}

Result<> Properties::setCashSupported(OptionalTextView value) {
  return rules::flag(value, internal_.cashSupported, false, 6075);
}

Result<> Properties::setChequeSupported(OptionalTextView value) {
  return rules::flag(value, internal_.chequeSupported, false, 6076);
}

Result<> Properties::setReceiptCopyToSelf(OptionalTextView value) {
  return rules::flag(value, internal_.receiptCopyToSelf, false, 6006);
}

Result<> Properties::setOutputDebugging(OptionalTextView value) {
  return rules::flag(value, internal_.outputDebugging, false, 6044);
}

Result<> Properties::setSimulateCommsFailure(OptionalTextView value) {
  return rules::flag(value, internal_.simulateCommsFailure, false, 6045);
}

// Capturing a signature, checking it and checking it when there was no CVM are three separate
// flags. Setting one leaves the other two as they were.
Result<> Properties::setSignatureCaptureSupported(OptionalTextView value) {
  return rules::flag(value, internal_.signatureCaptureSupported, false, 6046);
}

// The third argument is true although the member starts as false, so it can't be taken as a copy
// of the initial value in `InternalSettings`.
Result<> Properties::setSignatureCheckRequired(OptionalTextView value) {
  return rules::flag(value, internal_.signatureCheckRequired, true, 6047);
}

Result<> Properties::setSignatureCheckRequiredWhenNoCvm(OptionalTextView value) {
  return rules::flag(value, internal_.signatureCheckRequiredWhenNoCvm, false, 6048);
}

// Here the difference runs the other way: the member starts as true and the argument is false.
Result<> Properties::setNoCvmRefundsSupported(OptionalTextView value) {
  return rules::flag(value, internal_.noCvmRefundsSupported, false, 6071);
}

// Touches only `offlineAuthsSupported`; `offlineProcessingSupported` is a separate member that
// this call leaves alone.
Result<> Properties::setOfflineAuthsSupported(OptionalTextView value) {
  return rules::flag(value, internal_.offlineAuthsSupported, true, 6084);
}

Result<> Properties::setForcedAcceptanceSupported(OptionalTextView value) {
  return rules::flag(value, internal_.forcedAcceptanceSupported, false, 6085);
}

// `partialApprovalsAutoconfirmSupported` is a member of its own and does not follow this one.
Result<> Properties::setPartialApprovalsSupported(OptionalTextView value) {
  return rules::flag(value, internal_.partialApprovalsSupported, false, 6090);
}

// "Y" or "N" as the first item of a list.

Result<> Properties::setDeferredAuthsSupported(OptionalTextView value) {
  return rules::firstItemFlag(value, internal_.deferredAuthsSupported, false, 6101);
}

Result<> Properties::setMobilePos(OptionalTextView value) {
  return rules::firstItemFlag(value, internal_.mobilePos, true, 6105);
}

// Sets the flag alone. The P2PE configuration document is held in `pciP2PEConfigurationString` and
// is not touched.
Result<> Properties::setPciP2PESupported(OptionalTextView value) {
  return rules::firstItemFlag(value, internal_.pciP2PESupported, false, 6113);
}

Result<> Properties::setTmsLogOfflineDataEnabled(OptionalTextView value) {
  return rules::firstItemFlag(value, internal_.tmsLogOfflineDataEnabled, false, 6114);
}

// Unlike the other flags here, this one passes `std::nullopt` instead of true or false, so the
// rule gets no substitute value to use.
Result<> Properties::setOperatorPinRequiredForRefunds(OptionalTextView value) {
  return rules::firstItemFlag(value, internal_.operatorPinRequiredForRefunds, std::nullopt, 6074);
}

// Texts of a fixed form.

Result<> Properties::setCountryCode(OptionalTextView value) {
  // Exactly three digits, kept as text so that leading zeros survive: "036" fits the form and "36"
  // does not.
  return rules::text(value, internal_.countryCode, rules::digits(3, 3), 6002);
}

// Without `orEmpty()` the form needs at least one character, so an empty text does not fit and
// can't be used to clear the name.
Result<> Properties::setMerchantNameAddress(OptionalTextView value) {
  return rules::text(value, internal_.merchantNameAndAddress, rules::printable(1, 100), 6005);
}

// The form is built by hand because its check is a whole-text function from `Utils`. The minimum
// length of 1 would shut out an empty text, which `orEmpty()` lets in again as a case of its own.
Result<> Properties::setVovEzaEmailAddress(OptionalTextView value) {
  return rules::text(value, internal_.vovEzaEmail, rules::TextForm{Utils::isValidEmailAddress, 1, 320}.orEmpty(), 6007);
}

Result<> Properties::setTerminalSerialNumber(OptionalTextView value) {
  return rules::text(value, internal_.terminalSerialNumber, rules::printable(8, 8), 6009);
}

Result<> Properties::setTerminalType(OptionalTextView value) {
  return rules::text(value, internal_.terminalType, rules::digits(2, 2), 6010);
}

// Six hex digits are the three bytes of the EMV terminal capabilities, so a shorter value has to
// be padded by the caller.
Result<> Properties::setTerminalCapabilities(OptionalTextView value) {
  return rules::text(value, internal_.terminalCapabilities, rules::hex(6, 6), 6011);
}

// Ten hex digits, for the five bytes that EMV gives the additional capabilities.
Result<> Properties::setTerminalAdditionalCapabilities(OptionalTextView value) {
  return rules::text(value, internal_.terminalAdditionalCapabilities, rules::hex(10, 10), 6012);
}

Result<> Properties::setTransactionCategoryCode(OptionalTextView value) {
  return rules::text(value, internal_.transactionCategoryCode, rules::printable(1, 1).orEmpty(), 6013);
}

// This and the next two timeouts stay texts of one to four digits, so "0030" is not reduced to
// "30". The largest is "9999".
Result<> Properties::setTimeOut1(OptionalTextView value) {
  return rules::text(value, internal_.timeOut1, rules::digits(1, 4).orEmpty(), 6014);
}

Result<> Properties::setTimeOut2(OptionalTextView value) {
  return rules::text(value, internal_.timeOut2, rules::digits(1, 4).orEmpty(), 6015);
}

Result<> Properties::setTimeOut3(OptionalTextView value) {
  return rules::text(value, internal_.timeOut3, rules::digits(1, 4).orEmpty(), 6016);
}

Result<> Properties::setPOSModeEnrtyCode(OptionalTextView value) {
  return rules::text(value, internal_.posModeEntryCode, rules::printable(2, 2).orEmpty(), 6042);
}

Result<> Properties::setProcessType(OptionalTextView value) {
  return rules::text(value, internal_.processType, rules::digits(1, 1), 6043);
}

Result<> Properties::setConstraintChecks(OptionalTextView value) {
  return rules::text(value, internal_.constraintChecks, rules::kHexDigit.orEmpty(), 6049);
}

// Four digits or nothing. The PIN is a text and not a number, so "0042" keeps its zeros.
Result<> Properties::setOperatorPin(OptionalTextView value) {
  return rules::text(value, internal_.operatorPin, rules::digits(4, 4).orEmpty(), 6053);
}

// Amounts in major units.

Result<> Properties::setMaximumAmount(OptionalTextView value) {
  // The limit stays a text in major units, while the floor limits below are integers in minor
  // units, so the two can't be compared without converting. The initial value is `kNoAmountLimit`,
  // "-1".
  return rules::amountLimit(value, internal_.maximumAmount, 6086);
}

// The rule is given only this one member, so it has no means of comparing the minimum with the
// maximum.
Result<> Properties::setMinimumAmount(OptionalTextView value) {
  return rules::amountLimit(value, internal_.minimumAmount, 6087);
}

// Whole numbers.

Result<> Properties::setFloorLimits(OptionalTextView value) {
  // The order of the pointers is the order of the numbers in the text: contact EMV, contact
  // magstripe, contactless EMV, contactless magstripe. Reordering them would put limits on the
  // wrong card input without any refusal. These amounts are in minor units and apart from the
  // per-application `defaultFloorLimit`.
  return rules::integers(value,
                         {&internal_.emvFloorLimit, &internal_.magstripeFloorLimit, &internal_.contactlessEmvFloorLimit,
                          &internal_.contactlessMagstripeFloorLimit},
                         6080);
}

// The number of stored requests comes first and their amount second. In both, -1 means no limit,
// so the rule has to be one that takes signed numbers.
Result<> Properties::setOfflineTransactionVolumeLimits(OptionalTextView value) {
  return rules::integers(value, {&internal_.offlineStoredRequestsLimit, &internal_.offlineAmountLimit}, 6081);
}

// A list with a single target, in seconds. The initial value of 2592000 is 30 days.
Result<> Properties::setOfflineRequestRetryMaximumTimeInterval(OptionalTextView value) {
  return rules::integers(value, {&internal_.offlineRequestRetryMaximumPeriod}, 6082);
}

// Also seconds, initially 86400 or one day. The maximum is not passed to the rule, so the two are
// set independently.
Result<> Properties::setOfflineRequestRetryMinimumTimeInterval(OptionalTextView value) {
  return rules::integers(value, {&internal_.offlineRequestRetryMinimumPeriod}, 6083);
}

// Counted in seconds, whereas the head, post and pull timeouts further down are in milliseconds.
Result<> Properties::setServerTimeout(OptionalTextView value) {
  return rules::unsignedInteger(value, internal_.serverTimeout, 6008);
}

Result<> Properties::setUSCommonDebitSelectionMode(OptionalTextView value) {
  return rules::unsignedInteger(value, internal_.usCommonDebitMode, 6097);
}

// The values combine like bits: 1 is the device, 2 is terminal management, and 3 is 1 + 2 for
// both, with 0 for neither.
Result<> Properties::setReceiptSourceEmail(OptionalTextView value) {
  return rules::receiptSource(value, internal_.receiptSourceEmail, 6064);
}

Result<> Properties::setReceiptSourceSms(OptionalTextView value) {
  return rules::receiptSource(value, internal_.receiptSourceSms, 6065);
}

// A number as the first item of a list; an empty text restores the default.

Result<> Properties::setDeferredAuthRequestPeriod(OptionalTextView value) {
  // The rule receives the whole of `internal_` and a member pointer, not a reference to the
  // number. With the pointer it can name the same member in a newly made `InternalSettings`, where
  // the default stands as the initial value: 86400 seconds, one day.
  return rules::nonZeroPeriod(value, internal_, &InternalSettings::deferredAuthRequestPeriod, 6102);
}

// The default is 28800 seconds, or eight hours.
Result<> Properties::setDeferredAuthDeclineRetryPeriod(OptionalTextView value) {
  return rules::nonZeroPeriod(value, internal_, &InternalSettings::deferredAuthDeclineRetryPeriod, 6103);
}

// The three queue intervals are set one at a time, and none of these calls sees the others. With
// the defaults the maximum is 7200 seconds, two hours, against a minimum of 60.
Result<> Properties::setRequestQueueMaximumTimeInterval(OptionalTextView value) {
  return rules::timeSpan(value, internal_, &InternalSettings::requestQueueMaximumTimeInterval, 6106);
}

Result<> Properties::setRequestQueueMinimumTimeInterval(OptionalTextView value) {
  return rules::timeSpan(value, internal_, &InternalSettings::requestQueueMinimumTimeInterval, 6107);
}

Result<> Properties::setRequestQueueRandomTimeInterval(OptionalTextView value) {
  return rules::timeSpan(value, internal_, &InternalSettings::requestQueueRandomTimeInterval, 6108);
}

// Milliseconds: the default of 10000 is ten seconds.
Result<> Properties::setOperationHeadTimeout(OptionalTextView value) {
  return rules::period(value, internal_, &InternalSettings::operationHeadTimeout, 6109);
}

Result<> Properties::setOperationPostTimeout(OptionalTextView value) {
  return rules::period(value, internal_, &InternalSettings::operationPostTimeout, 6110);
}

Result<> Properties::setTransferModePullIntervalTimeout(OptionalTextView value) {
  return rules::period(value, internal_, &InternalSettings::transferModePullIntervalTimeout, 6111);
}

// Four card input flags, such as "1,0,1,1".

Result<> Properties::setCardDataInputCapability(OptionalTextView value) {
  // The flags end up as one sum of the `kCardInput` bits. The default of 3 is chip (1) plus
  // magstripe (2); adding contactless chip (4) and contactless magstripe (8) gives 15 for all
  // four.
  return rules::cardInputs(value, internal_.cardDataInputCapability, 6088);
}

// The same bits, but starting at 0, so no card input asks for the check until this is set.
Result<> Properties::setRefundSignatureCheckRequired(OptionalTextView value) {
  return rules::cardInputs(value, internal_.refundSignatureCheckRequired, 6072);
}

Result<> Properties::setRefundAmountConfirmationRequired(OptionalTextView value) {
  return rules::cardInputs(value, internal_.refundAmountConfirmationRequired, 6098);
}

Result<> Properties::setSaleAmountConfirmationRequired(OptionalTextView value) {
  return rules::cardInputs(value, internal_.saleAmountConfirmationRequired, 6099);
}

// A default and its exceptions, such as "1000|A0000000031010,500".

Result<> Properties::setTerminalRiskManagementData(OptionalTextView value) {
  // The form applies to the values, not to the application identifiers: 2 to 16 hex digits, which
  // is one to eight bytes.
  return rules::perApplication(value, internal_.defaultTerminalRiskManagementData,
                               internal_.terminalRiskManagementDataSet, rules::hex(2, 16).orEmpty(), 6001);
}

Result<> Properties::setForceOnline(OptionalTextView value) {
  return rules::perApplication(value, internal_.defaultForceOnline, internal_.forceOnlineSet,
                               rules::kZeroOrOne.orEmpty(), 6035);
}

// Two digits exactly, so five per cent is "05" and the largest value is "99".
Result<> Properties::setRandomTargetPercentage(OptionalTextView value) {
  return rules::perApplication(value, internal_.defaultRandomTargetPercentage, internal_.randomTargetPercentageSet,
                               rules::digits(2, 2).orEmpty(), 6036);
}

// The target percentage is not passed along, so nothing here holds it below this maximum.
Result<> Properties::setMaxRandomTargetPercentage(OptionalTextView value) {
  return rules::perApplication(value, internal_.defaultMaxRandomTargetPercentage,
                               internal_.maxRandomTargetPercentageSet, rules::digits(2, 2).orEmpty(), 6037);
}

// There is no `orEmpty()` here or in the floor limit below, unlike the other parameters of this
// group, so an empty value does not fit the form.
Result<> Properties::setRandomThresholdValue(OptionalTextView value) {
  return rules::perApplication(value, internal_.defaultRandomThresholdValue, internal_.randomThresholdValueSet,
                               rules::digits(1, 12), 6038);
}

// In "1000|A0000000031010,500" the default becomes "1000" and the set holds one pair, with "500"
// for that application. Both are texts of up to 12 digits.
Result<> Properties::setFloorLimit(OptionalTextView value) {
  return rules::perApplication(value, internal_.defaultFloorLimit, internal_.floorLimitSet, rules::digits(1, 12), 6039);
}

// A data object list is a run of tags and lengths: "9F0206" asks for tag 9F02 in 6 bytes. The form
// checks only for 2 to 32 hex digits, not for that structure.
Result<> Properties::setTdol(OptionalTextView value) {
  return rules::perApplication(value, internal_.defaultTdol, internal_.tdolSet, rules::hex(2, 32).orEmpty(), 6040);
}

Result<> Properties::setDdol(OptionalTextView value) {
  return rules::perApplication(value, internal_.defaultDdol, internal_.ddolSet, rules::hex(2, 32).orEmpty(), 6041);
}

// XML documents.

Result<> Properties::setMerchantAccounts(OptionalTextView value) {
  // The type of the member, `ParsedDocument<TmsMerchantAccounts>`, decides what the XML is read
  // as, so the same rule serves both documents.
  return rules::document(value, internal_.merchantAccountsString, 6092);
}

Result<> Properties::setTerminalConfiguration(OptionalTextView value) {
  return rules::document(value, internal_.terminalConfigurationString, 6095);
}

}  // namespace tessaro::derarevi

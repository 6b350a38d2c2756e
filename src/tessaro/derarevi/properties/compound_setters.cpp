// The setters that have a form of their own or touch more than their own setting.
#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/derarevi/model/utils.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/properties/setter_rules.h"

namespace tessaro::derarevi {
namespace {

using Properties = DeraReviMobilePropertiesImpl;

// Expects exactly five fields, in the order of the ApplicationData members. Checking stops at the
// first fault, and each field has its own code, so the caller can tell which one was refused: a
// wrong count gives 6029, a bad AID 6030.
Result<ApplicationData> validateApplicationData(const std::vector<std::string>& fields) {
  constexpr std::size_t kTacLength = 10;
  if (fields.size() != 5) return failWith(6029);
  const ApplicationData data{fields[0], fields[1], fields[2], fields[3], fields[4]};
  if (!rules::hex(2, 32).matches(data.aid)) return failWith(6030);
  if (!rules::hex(4, 4).matches(data.versionNumber)) return failWith(6031);
  if (!rules::hex(kTacLength, kTacLength).matches(data.tacDefault)) return failWith(6032);
  if (!rules::hex(kTacLength, kTacLength).matches(data.tacDenial)) return failWith(6033);
  if (utf8::length(data.tacOnline) != kTacLength) return failWith(6034);
  return data;
}

// Tests only that the first two items are there and read as integers. Further items are allowed,
// and so are numbers other than 0 and 1; the callers compare with "1" themselves.
bool startsWithTwoIntegers(const std::vector<std::string>& items) {
  return items.size() >= 2 && Utils::scanInteger(items[0]) && Utils::scanInteger(items[1]);
}

}  // namespace

// Mode and credentials.

void Properties::setLiveMode(bool live) {
  // Setting the same mode again must leave both flags alone, or it would ask for a terminal update
  // and a history reset without any change.
  if (live == public_.liveMode) return;
  public_.liveMode = live;
  tmsUpdateRequired_ = true;
  transactionHistoryResetRequired_ = true;
}

// Stores a credential that its caller has already judged. A terminal update is requested only if
// the value differs and belongs to the mode in use, so editing the test key in live mode requests
// none. The comparison has to come before the assignment, which would make both sides equal.
Result<> Properties::setGatewayCredential(OptionalTextView value, OptionalText& setting, Mode mode, bool isValid,
                                          int code) {
  if (!isValid) return failWith(code);
  if (setting != value && isCurrent(mode)) tmsUpdateRequired_ = true;
  setting = value;
  return {};
}

// Unlike the gateway credentials, the value is not compared with the old one: storing the same
// name or password again for the current mode still requests a history reset.
Result<> Properties::setWebCredential(OptionalTextView value, OptionalText& setting, Mode mode, bool isValid,
                                      int code) {
  if (!isValid) return failWith(code);
  if (isCurrent(mode)) transactionHistoryResetRequired_ = true;
  setting = value;
  return {};
}

// Null is refused, while empty text clears the setting whatever isValid says, so a rule that
// rejects empty passwords does not prevent clearing. These credentials have no test and live pair,
// so each accepted call requests a history reset.
Result<> Properties::setServiceCredential(OptionalTextView value, OptionalText& setting, bool isValid, int code) {
  if (!value || (!value->empty() && !isValid)) return failWith(code);
  transactionHistoryResetRequired_ = true;
  setting = hasText(value) ? value : std::nullopt;
  return {};
}

// A null value is judged as empty text, here and in the other credential setters. The code tells
// the test setting from its live twin: 7001 here, 7002 for live.
Result<> Properties::setTestDeraReviTerminalId(OptionalTextView value) {
  return setGatewayCredential(value, public_.testDeraReviTerminalId, Mode::test,
                              Utils::isValidTerminalID(orEmpty(value)), 7001);
}

Result<> Properties::setLiveDeraReviTerminalId(OptionalTextView value) {
  return setGatewayCredential(value, public_.liveDeraReviTerminalId, Mode::live,
                              Utils::isValidTerminalID(orEmpty(value)), 7002);
}

Result<> Properties::setTestTransactionKey(OptionalTextView value) {
  return setGatewayCredential(value, public_.testTransactionKey, Mode::test,
                              Utils::isValidTransactionKey(orEmpty(value)), 7003);
}

Result<> Properties::setLiveTransactionKey(OptionalTextView value) {
  return setGatewayCredential(value, public_.liveTransactionKey, Mode::live,
                              Utils::isValidTransactionKey(orEmpty(value)), 7004);
}

Result<> Properties::setTestVovEZAUsername(OptionalTextView value) {
  return setWebCredential(value, public_.testVovEZAUsername, Mode::test, Utils::isValidEmailAddress(orEmpty(value)),
                          7007);
}

Result<> Properties::setLiveVovEZAUsername(OptionalTextView value) {
  return setWebCredential(value, public_.liveVovEZAUsername, Mode::live, Utils::isValidEmailAddress(orEmpty(value)),
                          7008);
}

Result<> Properties::setTestVovEZAPassword(OptionalTextView value) {
  return setWebCredential(value, public_.testVovEZAPassword, Mode::test, Utils::isValidPassword(orEmpty(value)), 7009);
}

Result<> Properties::setLiveVovEZAPassword(OptionalTextView value) {
  return setWebCredential(value, public_.liveVovEZAPassword, Mode::live, Utils::isValidPassword(orEmpty(value)), 7010);
}

// The limit of 50 goes by utf8::length and not by the size in bytes, so a name with accented
// letters may take more than 50 bytes.
Result<> Properties::setSOAPUsername(OptionalTextView value) {
  constexpr std::size_t kLongestName = 50;
  return setServiceCredential(value, internal_.soapUsername, utf8::length(orEmpty(value)) <= kLongestName, 6077);
}

Result<> Properties::setSOAPPassword(OptionalTextView value) {
  return setServiceCredential(value, internal_.soapPassword, Utils::isValidPassword(orEmpty(value)), 6078);
}

// Settings from terminal management.

void Properties::setReceiptCopyToEmailAddresses(OptionalTextView value) {
  internal_.receiptCopyToEmailAddresses = hasText(value) ? rules::items(value) : OptionalList<std::string>{};
}

// Null or empty text is not an error: it replaces the stored configuration with a document made
// from empty text. Anything else must get through rules::document, or the call fails with 6112.
Result<> Properties::setPciP2PEConfig(OptionalTextView value) {
  if (hasText(value)) return rules::document(value, internal_.pciP2PEConfigurationString, 6112);
  internal_.pciP2PEConfigurationString = ParsedDocument<P2PEConfiguration>("");
  return {};
}

// Entries are separated by "|" and each is split again into its five fields. They gather in a
// local list that replaces the old one only at the end, so if the third entry has four fields, the
// call fails with 6029 and the stored applications stay as they were.
Result<> Properties::setICCTacSet(OptionalTextView value) {
  std::vector<ApplicationData> applications;
  for (const auto& entry : split(orEmpty(value), "|")) {
    auto application = validateApplicationData(rules::items(entry));
    if (!application) return fail(application.error());
    applications.push_back(std::move(*application));
  }
  internal_.applicationData = std::move(applications);
  return {};
}

// The spellings differ from those of setOfflineSupport(): "2" is yes in both, but no is "1" here
// and "0" there.
Result<> Properties::setPartialApprovalsCompletionSupport(OptionalTextView value) {
  return rules::flag(value, internal_.partialApprovalsAutoconfirmSupported, false, 6091, {.yes = "2", .no = "1"});
}

Result<> Properties::setOfflineSupport(OptionalTextView value) {
  return rules::flag(value, internal_.offlineProcessingSupported, false, 6079, {.yes = "2", .no = "0"});
}

// Only the first item counts, and only an exact "Y" means available. Other text, such as "y" or
// "N", is accepted as not available; the error is kept for null or empty input.
Result<> Properties::setRkiKeyAvailable(OptionalTextView value) {
  if (!hasText(value)) return failWith(6100);
  const auto state = rules::items(value).front() == "Y" ? RkiKeyState::available : RkiKeyState::notAvailable;
  internal_.rkiKeyAvailable = static_cast<std::int64_t>(state);
  return {};
}

Result<> Properties::setOperatorPinRequiredForVerification(OptionalTextView value) {
  constexpr int kCode = 6073;
  auto flag = rules::firstItemFlag(value, internal_.operatorPinRequiredForVerification, std::nullopt, kCode);
  // The number of retries is needed only when the requirement is on. Otherwise the second item is
  // not looked at and the earlier number stays.
  if (!flag || !internal_.operatorPinRequiredForVerification) return flag;
  const auto items = rules::items(value);
  if (items.size() < 2) return failWith(kCode);
  return rules::unsignedInteger(items[1], internal_.operatorPinForVerificationNumberOfRetries, kCode);
}

Result<> Properties::setTerminalLanguage(OptionalTextView value) {
  constexpr int kCode = 6068;
  if (!hasText(value)) {
    internal_.terminalLanguage = "";
    return {};
  }
  const auto items = rules::items(value);
  if (items.size() < 2 || !rules::lowerCase(2).matches(items[0])) return failWith(kCode);
  // Stored before the second item is checked, so with a good first item and a bad second one the
  // call returns 6068 but the language has already changed.
  internal_.terminalLanguage = items[0];
  if (!rules::lowerCase(3).matches(items[1])) return failWith(kCode);
  return {};
}

// Without text, both parts return to their defaults together. Otherwise two items are needed, such
// as 44 and 0. The trunk prefix is handled only once the calling code has been accepted, and
// unlike the calling code it may be empty.
Result<> Properties::setInternationalDiallingCode(OptionalTextView value) {
  constexpr int kCode = 6069;
  if (!hasText(value)) {
    internal_.phoneNumberInternationalCallingCode = rules::defaults().phoneNumberInternationalCallingCode;
    internal_.phoneNumberTrunkPrefix = rules::defaults().phoneNumberTrunkPrefix;
    return {};
  }
  const auto items = rules::items(value);
  if (items.size() < 2) return failWith(kCode);
  return rules::text(items[0], internal_.phoneNumberInternationalCallingCode, rules::digits(1, 7), kCode).and_then([&] {
    return rules::text(items[1], internal_.phoneNumberTrunkPrefix, rules::digits(1, 2).orEmpty(), kCode);
  });
}

Result<> Properties::setTestReceiptSelectorOverride(OptionalTextView value) {
  if (!hasText(value)) {
    internal_.testReceiptSelectorAcquirerOverride.reset();
    internal_.testReceiptSelectorProviderOverride.reset();
    return {};
  }
  const auto items = rules::items(value);
  // Counted before either is stored, so the two overrides change together: a single item fails
  // with 6093 and leaves both as they were.
  if (items.size() < 2) return failWith(6093);
  internal_.testReceiptSelectorAcquirerOverride = items[0];
  internal_.testReceiptSelectorProviderOverride = items[1];
  return {};
}

// Takes exactly two integers, credit then debit: "1" and "0" turn credit on and debit off. A "2"
// is a valid integer but counts as off.
Result<> Properties::setMagstripeAccountTypesSupported(OptionalTextView value) {
  const auto items = rules::items(value);
  if (items.size() != 2 || !startsWithTwoIntegers(items)) return failWith(6089);
  internal_.magstripeCreditSupported = items[0] == "1";
  internal_.magstripeDebitSupported = items[1] == "1";
  return {};
}

Result<> Properties::setTippingSupported(OptionalTextView value) {
  const auto items = rules::items(value);
  if (!startsWithTwoIntegers(items)) return failWith(6094);
  internal_.onDeviceTippingSupported = items[0] == "1";
  internal_.endOfDayTippingSupported = items[1] == "1";
  // The shared local properties are updated as well, after both flags are stored, so that the
  // availability is asked for with the new settings in place.
  DeraReviMobileLocalProperties::sharedInstance().setTippingEnabled(isGratuitySupportAvailable());
  return {};
}

Result<> Properties::setPinPadConnectionTimeout(OptionalTextView value) {
  constexpr int kCode = 6096;
  const auto items = rules::items(value);
  // A second item counts as the flag only if it is one character long. With "10" there, the setter
  // goes on as if no flag had been given instead of refusing the item itself.
  const bool hasFlag = items.size() >= 2 && utf8::length(items[1]) == 1;
  // The period is read first, and a failure there skips the flag, which then keeps its earlier
  // value.
  return rules::period(value, internal_, &InternalSettings::pinPadConnectionTimeOut, kCode).and_then([&] {
    return rules::flag(hasFlag ? items[1] : "", internal_.pinPadConnectionTimeoutEnabled, true, kCode);
  });
}

}  // namespace tessaro::derarevi

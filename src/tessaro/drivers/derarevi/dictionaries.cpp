/*
 * Translates the library's results, errors and progress codes into the texts and maps handed to
 * the application and the report. Missing values are replaced by fixed texts, so a result map
 * keeps its keys whatever the library left out. cardResult and voidResult share one set of keys,
 * two of which asReport renames for the report; the failure maps carry error codes as text.
 */
#include "tessaro/drivers/derarevi/dictionaries.h"

#include "tessaro/derarevi/peer_names.h"
#include "tessaro/services/global.h"

namespace tessaro::derarevi::dictionaries {

namespace {

// In the order of the scheme numbers, which count from 1: 1 is VISA, 7 is DISCOVER.
constexpr std::array<std::string_view, 7> kSchemeNames{"VISA", "MASTERCARD", "MAESTRO", "AMEX",
                                                       "JCB",  "DINERS",     "DISCOVER"};

constexpr std::int64_t kFirstProcessCode = 8001;
// The position is the code less kFirstProcessCode, so 8001 is the first and 8042 the last. "8038"
// holds the place of a code without a name; removing it would shift the four texts after it.
constexpr auto kProcessTexts = std::to_array<std::string_view>({
    "StartingTransaction",
    "OnlineAuthorisation",
    "CardEntryPrompted",
    "SmartcardInserted",
    "SmartcardRemovePrompted",
    "SmartcardRemoved",
    "CardEntryBypassed",
    "CardEntryTimedOut",
    "CardEntryAborted",
    "CardSwiped",
    "CardSwipeError",
    "ApplicationSelectionStarted",
    "ApplicationSelectionCompleted",
    "PinEntryStarted",
    "PinEntryCompleted",
    "PinEntryAborted",
    "PinEntryBypassed",
    "PinEntryTimedOut",
    "PinEntryIncorrect",
    "LastPinEntry",
    "AmountConfirmationStarted",
    "AmountConfirmationCompleted",
    "AmountConfirmationAborted",
    "AmountConfirmationBypassed",
    "AmountConfirmationTimedOut",
    "SignatureVerificationStarted",
    "SignatureVerificationCompleted",
    "VoiceReferralStarted",
    "VoiceReferralCompleted",
    "GratuityStarted",
    "GratuityCompleted",
    "IdVerificationStarted",
    "IdVerificationCompleted",
    "ForcedAcceptanceStarted",
    "ForcedAcceptanceCompleted",
    "PartialApprovalConfirmationStarted",
    "PartialApprovalConfirmationCompleted",
    "8038",
    "ProcessGetCardDetailsStarted",
    "ProcessGetCardDetailsCompleted",
    "ProcessUpdateDeferredAuthorizationStarted",
    "ProcessUpdateDeferredAuthorizationCompleted",
});

// Applications and the server expect the misspelling.
constexpr std::string_view kRefunded = "Refuned";
constexpr std::string_view kNotRefunded = "NOT Refuned";

// A state outside the four named here counts as unknown, never as approved.
std::string_view statusOf(StandaloneTransactionResult::State state) {
  using enum StandaloneTransactionResult::State;
  if (state == approved || state == approved2) return "APPROVED";
  return state == notApproved || state == notApproved3 ? "DECLINED" : "UNKNOWN";
}

std::string_view statusOf(TransactionDetails::Outcome outcome) {
  if (outcome == TransactionDetails::Outcome::approved) return "APPROVED";
  return outcome == TransactionDetails::Outcome::declined ? "DECLINED" : "UNKNOWN";
}

// A masked number shorter than ten characters is replaced whole by ten zeros, which keeps both
// substr calls in range and First6 and Last4 from overlapping. "411111******1111" gives "411111"
// and "1111".
std::string cardInfoOf(const StandaloneTransactionResult& result) {
  constexpr std::size_t kFirst = 6;
  constexpr std::size_t kLast = 4;
  std::string pan = result.maskPan.value_or("");
  if (pan.size() < kFirst + kLast) pan.assign(kFirst + kLast, '0');
  // The number less one is the index, so it is checked first; 0 or 8 gives "UNKNOWN".
  const bool isNamed = result.cardSchemeId >= 1 && result.cardSchemeId <= std::ssize(kSchemeNames);
  return Global::genJSONFrom(Value::Map{{"First6", pan.substr(0, kFirst)},
                                        {"Last4", pan.substr(pan.size() - kLast)},
                                        {"Type", isNamed ? kSchemeNames[result.cardSchemeId - 1] : "UNKNOWN"},
                                        {"ExpDate", ""},
                                        {"Name", ""}})
      .value_or("");
}

// Guarantees one element, which front() in cardFailure relies on.
Errors atLeastOne(const Errors& errors) { return errors.empty() ? Errors{makeError(LibraryError::noAnswer)} : errors; }

}  // namespace

// A type other than sale is told as a return. The fallbacks differ in case: "NULL" for the code,
// "null" for the reference.
Value cardResult(const StandaloneTransactionResult& result, TransactionDetails::Type type, platform::WallTime now) {
  const bool isSale = type == TransactionDetails::Type::sale;
  return Value::Map{{"AuthCode", result.authCode.value_or("NULL")},
                    {"Status", statusOf(result.state)},
                    {"Cardinfo", cardInfoOf(result)},
                    {"AuthorizedAmount", result.amountAuthorisedOnline.value_or("0.00")},
                    {"Reference", result.deraReviReference.value_or("null")},
                    {"CardHash", result.cardHash ? result.cardHash->value : "null"},
                    {"Module", kReportModuleName},
                    {"Transtype", isSale ? "SALE" : "RETURN"},
                    {"Voided", "NOT Voided"},
                    {"Refunded", isSale ? kNotRefunded : kRefunded},
                    {"Date", Global::getDateStr(now)}};
}

// cardInfo comes from the void request, not from the result. The reference fills "AuthCode" as
// well as "Reference".
Value voidResult(const TransactionResult& result, const std::string& cardInfo, platform::WallTime now) {
  return Value::Map{{"AuthCode", result.deraReviReference.value_or("NULL")},
                    {"Status", statusOf(result.transactionResult)},
                    {"Cardinfo", cardInfo},
                    {"AuthorizedAmount", result.amount.value_or("0.00")},
                    {"Reference", result.deraReviReference.value_or("null")},
                    {"CardHash", "null"},
                    {"Module", kReportModuleName},
                    {"Transtype", "VOID"},
                    {"Voided", "Voided"},
                    {"Refunded", kNotRefunded},
                    {"Date", Global::getDateStr(now)}};
}

Value cashOrChequeResult(const TransactionResult& result) {
  return Value::Map{{"Amount", result.amount.value_or("")},
                    {"Result", std::to_string(static_cast<int>(result.transactionResult))},
                    {"DateTime", result.dateTime.value_or("")},
                    {"Reference", result.deraReviReference.value_or("null")}};
}

// Works on its own copy, so the caller's map keeps the capitalised keys. Each value is copied to
// the new key before the old one is erased.
Value asReport(Value result) {
  for (const auto& [key, reportKey] : {std::pair{"Status", "status"}, std::pair{"Cardinfo", "cardinfo"}}) {
    result.set(reportKey, result[key]);
    result.erase(key);
  }
  return result;
}

Value cardFailure(const Errors& errors) {
  return Value::Map{{"error", std::to_string(atLeastOne(errors).front().code)}};
}

Value numberedFailure(const Errors& errors) {
  Value::Map codes;
  // The map's size before each insertion is the next number: errors 5007 and 5011 become ERROR0
  // "5007" and ERROR1 "5011".
  for (const Error& error : atLeastOne(errors))
    codes.emplace(fmt::format("ERROR{}", codes.size()), std::to_string(error.code));
  return codes;
}

std::string updateString(ProcessUpdate update) {
  const auto code = static_cast<std::int64_t>(update);
  // The range is tested before the difference serves as an index: 8001 gives
  // "StartingTransaction", while 8043 lies past the table and gives "8043".
  const bool isNamed = code >= kFirstProcessCode && code - kFirstProcessCode < std::ssize(kProcessTexts);
  return isNamed ? std::string(kProcessTexts[code - kFirstProcessCode]) : std::to_string(code);
}

}  // namespace tessaro::derarevi::dictionaries

/*
 * Checks how results and errors of the card library become the dictionaries that an application
 * receives. The tests build a result by hand, convert it with a fixed time and compare the words,
 * default texts and codes that come out. A field the library left unset must still appear with a
 * placeholder, so an application can read the same keys after any of these sales.
 */
#include "tessaro/drivers/derarevi/dictionaries.h"

#include <gtest/gtest.h>

#include "tessaro/platform/time/date.h"
#include "tessaro/services/global.h"

namespace tessaro::derarevi {

namespace {

using namespace dictionaries;
using State = StandaloneTransactionResult::State;

// A fixed moment, so that the Date entry can be computed again for the comparison.
const platform::WallTime kNow = *platform::toWallTime({2026, 12, 28, 21, 30, 0});

// Leaves the authorisation code, amount, reference and hash unset, so that the converted result
// shows their placeholders. Tests that need them fill in their own copy.
StandaloneTransactionResult cardSale() {
  StandaloneTransactionResult result;
  result.state = State::approved;
  result.maskPan = "541333******0011";
  result.cardSchemeId = 2;
  return result;
}

TEST(DeraReviDictionariesTest, CardResultFillsWhatTheLibraryLeftOut) {
  const Value sale = cardResult(cardSale(), TransactionDetails::Type::sale, kNow);
  // The placeholders differ in case: "NULL" for the code, but "null" for the reference and the
  // hash. Applications may compare these texts, so spelling and case are part of the check.
  // Cardinfo is copied from the result here because it is JSON text, and is checked separately
  // once parsed.
  const Value expected = Value::Map{{"AuthCode", "NULL"},
                                    {"Status", "APPROVED"},
                                    {"Cardinfo", sale["Cardinfo"]},
                                    {"AuthorizedAmount", "0.00"},
                                    {"Reference", "null"},
                                    {"CardHash", "null"},
                                    {"Module", "M-10"},
                                    {"Transtype", "SALE"},
                                    {"Voided", "NOT Voided"},
                                    {"Refunded", "NOT Refuned"},
                                    {"Date", Global::getDateStr(kNow)}};
  EXPECT_EQ(sale, expected);
  // Parsing first makes the check independent of the order of keys in the text. The digits come
  // from both ends of the masked number, and scheme 2 gives the card type.
  EXPECT_EQ(Global::dictionaryWithJsonString(sale["Cardinfo"].text()),
            Value(Value::Map{
                {"First6", "541333"}, {"Last4", "0011"}, {"Type", "MASTERCARD"}, {"ExpDate", ""}, {"Name", ""}}));

  // The report carries the same values under keys that begin with a small letter, and the old keys
  // must be gone rather than doubled.
  const Value report = asReport(sale);
  EXPECT_FALSE(report.contains("Status") || report.contains("Cardinfo"));
  EXPECT_EQ(report["status"], sale["Status"]);
  EXPECT_EQ(report["cardinfo"], sale["Cardinfo"]);

  StandaloneTransactionResult refund = cardSale();
  // Four digits are too short to give a first six and a last four, so both become zeros instead of
  // a partial number. The scheme below has no name and yields UNKNOWN.
  refund.maskPan = "4761";
  refund.cardSchemeId = 9401;
  refund.authCode = "A1B2";
  refund.amountAuthorisedOnline = "700";
  refund.deraReviReference = "REF9";
  refund.cardHash = CCCardHash{"aGFzaA==", 16, 1};
  const Value returned = cardResult(refund, TransactionDetails::Type::refund, kNow);
  EXPECT_EQ(returned["Transtype"], "RETURN");
  EXPECT_EQ(returned["Refunded"], "Refuned");
  EXPECT_EQ(returned["AuthCode"], "A1B2");
  EXPECT_EQ(returned["AuthorizedAmount"], "700");
  EXPECT_EQ(returned["Reference"], "REF9");
  EXPECT_EQ(returned["CardHash"], "aGFzaA==");
  const Value card = Global::dictionaryWithJsonString(returned["Cardinfo"].text());
  EXPECT_EQ(card["First6"], "000000");
  EXPECT_EQ(card["Last4"], "0000");
  EXPECT_EQ(card["Type"], "UNKNOWN");
}

TEST(DeraReviDictionariesTest, StatesAndOutcomesHaveTheirWords) {
  // The result's own state, where 2 is approved; not the state of the transaction's details.
  const std::pair<std::int32_t, std::string_view> states[]{
      {0, "DECLINED"}, {1, "APPROVED"}, {2, "APPROVED"}, {3, "DECLINED"}, {5, "UNKNOWN"}};
  // Two numbers share each word: 1 and 2 are approved, 0 and 3 declined. The cast lets 5 through
  // to show that another number falls back to UNKNOWN.
  for (const auto& [state, word] : states) {
    StandaloneTransactionResult result = cardSale();
    result.state = static_cast<State>(state);
    EXPECT_EQ(cardResult(result, TransactionDetails::Type::sale, kNow)["Status"], word) << state;
  }

  const std::pair<TransactionDetails::Outcome, std::string_view> outcomes[]{
      {TransactionDetails::Outcome::approved, "APPROVED"},
      {TransactionDetails::Outcome::declined, "DECLINED"},
      {TransactionDetails::Outcome::partiallyApproved, "UNKNOWN"}};
  for (const auto& [outcome, word] : outcomes) {
    const TransactionResult refund{.transactionResult = outcome, .deraReviReference = "REF9", .amount = "1234"};
    // The card's details come from the caller as text and must be passed on unchanged. The
    // reference of the result doubles as the AuthCode, and a partial approval has no word of its
    // own here.
    const Value voided = voidResult(refund, R"({"First6":"476173"})", kNow);
    EXPECT_EQ(voided["Status"], word);
    EXPECT_EQ(voided["Voided"], "Voided");
    EXPECT_EQ(voided["AuthCode"], "REF9");
    EXPECT_EQ(voided["Cardinfo"], R"({"First6":"476173"})");
  }
  // An empty result still gives an amount and a code, with the same placeholders as a sale.
  EXPECT_EQ(voidResult({}, "", kNow)["AuthorizedAmount"], "0.00");
  EXPECT_EQ(voidResult({}, "", kNow)["AuthCode"], "NULL");

  EXPECT_EQ(cashOrChequeResult({.transactionResult = TransactionDetails::Outcome::declined})["Result"], "2");
}

TEST(DeraReviDictionariesTest, FailuresCarryTheirCodes) {
  EXPECT_EQ(cardFailure({makeError(LibraryError::noOpenPinPad)}), Value(Value::Map{{"error", "1010"}}));
  // With several errors the first one decides: noAnswer has code 5002, as the numbered form below
  // shows, yet the answer is 5106.
  EXPECT_EQ(cardFailure({makeError(LibraryError::operatorPinWrong), makeError(LibraryError::noAnswer)}),
            Value(Value::Map{{"error", "5106"}}));
  // A failure without any error still needs a code, and gets the one that noAnswer has.
  EXPECT_EQ(cardFailure({}), Value(Value::Map{{"error", "5002"}}));
  // Keys are numbered from zero in the order of the list, so no error is lost here.
  EXPECT_EQ(numberedFailure({makeError(LibraryError::noAnswer), makeError(LibraryError::alreadyVoided)}),
            Value(Value::Map{{"ERROR0", "5002"}, {"ERROR1", "5046"}}));
  EXPECT_EQ(numberedFailure({}), Value(Value::Map{{"ERROR0", "5002"}}));
}

TEST(DeraReviDictionariesTest, ProcessCodesHaveTheirTexts) {
  // The values sit at the edges of the named runs. Codes just outside them, 8000, 8038 and 8043,
  // come out as their own digits instead of an empty text.
  const std::pair<std::int64_t, std::string_view> texts[]{{8000, "8000"},
                                                          {8001, "StartingTransaction"},
                                                          {8011, "CardSwipeError"},
                                                          {8026, "SignatureVerificationStarted"},
                                                          {8037, "PartialApprovalConfirmationCompleted"},
                                                          {8038, "8038"},
                                                          {8039, "ProcessGetCardDetailsStarted"},
                                                          {8042, "ProcessUpdateDeferredAuthorizationCompleted"},
                                                          {8043, "8043"}};
  for (const auto& [code, text] : texts) EXPECT_EQ(updateString(static_cast<ProcessUpdate>(code)), text) << code;
}

}  // namespace

}  // namespace tessaro::derarevi

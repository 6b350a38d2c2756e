/*
 * Runs whole terminal transactions and compares three views of each: the commands the PIN pad
 * heard, the XML posted to the gateway with its ledger, and the receipt and events handed to the
 * application. Tests start a transaction on the terminal, let simulated time run, and then read
 * these records. Reading with takeHeard or takeEvents also empties the record, so the order of
 * these calls decides which transaction a later check sees. The parameterised tests repeat each
 * run on two kinds of pad, whose requests order their fields differently.
 */
#include "fixture.h"
#include "tessaro/drivers/maldora/driver.h"
#include "tessaro/maldora/contexts/commands.h"
#include "tessaro/maldora/contexts/group.h"
#include "tessaro/maldora/manager.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::maldora {
namespace {

// Runs each TEST_P once per pad identifier. The identifier is passed to the simulated pad as its
// terminalId, and isIkom picks the expected values where the two kinds differ.
class EachPinPadTest : public MaldoraTest, public testing::WithParamInterface<std::string> {
 protected:
  bool isIkom() const { return GetParam() == PinPad::kIkomId; }

  /// The request that completes a pre-authorisation of 50.00 with 45.00.
  std::string preauthoriseAndComplete() {
    terminal.preauth(order("50.00"));
    const Value preauth = finish();
    expectEntries(preauth, {{"ErrorCode", "0"}, {"TransAmount", "50.00"}, {"ExpiryDate", isIkom() ? "2912" : ""}});
    // An empty string means that the element is posted without content, which differs from the
    // nullopt that other tests expect for an element left out.
    EXPECT_EQ(posted("emvdata_add", "service_code"), isIkom() ? "201" : "");
    // Drops the commands of the pre-authorisation, so that heard().at(0) below is the completion
    // request.
    pinPad.takeHeard();
    terminal.completion(order("45.00", {{"txnNumber", preauth["TransID"]}}));
    expectEntries(finish(), {{"ErrorCode", "0"}, {"TransAmount", "45.00"}, {"TransType", "02"}});
    // Entry 0 is the pre-authorisation and entry 1 the completion, 45.00 being kept as 4500 cents.
    EXPECT_EQ(gateway.ledger().at(1).cents, 4500);
    return pinPad.heard().at(0);
  }
};

// The identifier itself becomes the suffix of the test name, so it may hold only characters that
// are valid there.
INSTANTIATE_TEST_SUITE_P(Maldora, EachPinPadTest,
                         testing::Values(std::string(PinPad::kIkomId), std::string(PinPad::kUsId)),
                         [](const auto& info) { return info.param; });

TEST_P(EachPinPadTest, AChipSaleRunsFromPlugInToReceipt) {
  EXPECT_FALSE(terminal.isTerminalReady());
  pinPad.setBehaviour({.terminalId = GetParam()});
  pinPad.plugIn();
  runFor(10s);
  EXPECT_THAT(pinPad.takeHeard(), ElementsAre("44", "87|ML", "87|PE"));
  EXPECT_THAT(takeEvents(), ElementsAre("connect", "busy", "ready"));
  EXPECT_EQ(terminal.getTerminalId(), GetParam());

  terminal.purchase(order("12.50"));
  // The idle timer is off only while the transaction runs; the check after finish() sees it on
  // again.
  EXPECT_TRUE(platform::isIdleTimerDisabled());
  expectEntries(finish(), {{"ErrorCode", "0"},
                           {"TransAmount", "12.50"},
                           {"ReceiptId", "order-1"},
                           {"TransID", "1-0_10"},
                           {"TransDate", "2026-03-15"},
                           {"TransTime", "15:03:59"},
                           {"ReferenceNum", GetParam() + "0000000001"},
                           {"AuthCode", "A1B2C3"},
                           {"AppPreferredName", "Visa Crédit"},
                           {"CvmIndicator", "P"},
                           {"TSI", "E800"},
                           {"LanguageCode", "1"},
                           {"AccountType", "4"},
                           {"CardType", isIkom() ? "VI" : "V"}});
  EXPECT_FALSE(platform::isIdleTimerDisabled());
  // The gateway's answer as passed on to the pad. The receipt draws on the same values:
  // 260315150359 appears there as 2026-03-15 and 15:03:59, A1B2C3 as AuthCode, and 0000000001 as
  // the end of ReferenceNum.
  const std::string reply = "<9.00" + GetParam() + "              260315150359FO00000027|FA1B2C3|h0000000001|U1|D4>";
  EXPECT_THAT(pinPad.heard(), ElementsAre(isIkom() ? "00|1250" : "00|1250|", reply, "99", "97"));
  ASSERT_EQ(gateway.ledger().size(), 1U);
  EXPECT_EQ(gateway.ledger()[0].cents, 1250);
  // The chip data travels in a request of its own, and its txn_number must be the TransID of the
  // sale it belongs to.
  const auto xpath = sim::runCommand("xmllint --xpath 'concat(//emvdata_add/arqc, \" \", //txn_number)' -",
                                     server.requests().at(1).body);
  EXPECT_EQ(trimmed(xpath.output), "ARQC1 1-0_10");
  // The card's expiry, 2912, must not show up in the console output.
  EXPECT_THAT(console.text(), Not(HasSubstr("[2912")));

  sell();
  EXPECT_THAT(posted("card_present", "spdh").value_or(""), HasSubstr(Gateway::kMerchantId));
}

TEST_P(EachPinPadTest, ACompletionCarriesThePreauthorisationsChipValues) {
  connect({.terminalId = GetParam()});
  // Octal 351 is é as a single Latin-1 byte, which is how the pad receives the name.
  const std::string chip = "c0|c1|c2|c3|c4|c5|c6|A0000000031010|VISA|Visa Cr\351dit|VISA CARD|ARQC1|TVR1|TC2|TVR2";
  // Both requests name the new amount 4500 and the original 5000, but the second layout puts 5000
  // after the chip values. Octal 035 is one separator byte; an octal escape ends after three
  // digits, so the 9 that follows is ordinary text.
  EXPECT_EQ(preauthoriseAndComplete(),
            isIkom() ? "02|4500|5000|9C1E77D2B04A55F3|A1B2C3|V|C||||||" + chip + "|E800|P"
                     : "02|4500|;476173******0119=2912?\0359C1E77D2B04A55F3|A1B2C3||||" + chip + "|P|E800|5000|V|C||");
}

TEST_P(EachPinPadTest, ASwipedCardIsCompletedWithoutChipValues) {
  connect({.terminalId = GetParam(), .readsChip = false});
  // Empty fields still need their bars, because the pad finds values by position. In the chip
  // layout 23 bars lie between A1B2C3 and C: four before the chip values, 14 between the 15 of
  // them and five after. The same 23 put S where C would stand.
  EXPECT_EQ(preauthoriseAndComplete(),
            isIkom() ? "02|4500|5000|9C1E77D2B04A55F3|A1B2C3|V|S"
                     : "02|4500|;476173******0119=2912?\0359C1E77D2B04A55F3|A1B2C3" + std::string(23, '|') + "S");
  EXPECT_EQ(posted("emvdata_add", "aid"), std::nullopt);
}

TEST_P(EachPinPadTest, EveryOtherTransactionGivesOneReceipt) {
  connect({.terminalId = GetParam()});
  const Value sale = sell();
  // Checks the transaction that was started just before the call. takeHeard empties the list each
  // time, so at(0) is the first command of that transaction and not of an earlier one.
  const auto expectRun = [&](std::string_view request, const Fields& entries) {
    const Value receipt = finish();
    expectEntries(receipt, entries);
    EXPECT_EQ(receipt["ErrorCode"], "0");
    EXPECT_EQ(pinPad.takeHeard().at(0), request);
  };
  pinPad.takeHeard();

  terminal.refund(order("2.50", {{"txnNumber", sale["TransID"]}, {"pan", "M"}}));
  expectRun("04|250|M||||", {{"TransType", "04"}, {"TransAmount", "2.50"}, {"ARQC", "ARQC1"}});
  // The pan value goes to the pad in the 04 request but must not be posted to the gateway.
  EXPECT_EQ(posted("card_present", "pan"), std::nullopt);
  terminal.purchaseCorrection(order("12.50", {{"txnNumber", sale["TransID"]}}));
  expectRun("11|1250||AAAAAAAA", {{"TransType", "11"}});
  // Entry 0 is the sale made at the top of this test, which the correction refers to by its
  // TransID.
  EXPECT_TRUE(gateway.ledger().at(0).isTakenBack);
  // The control character inside the code is dropped, so the pad receives XY.
  terminal.forcePost(order("3.00", {{"authCode", "X\x04Y"}, {"level2_invoice", "inv"}}));
  expectRun("03|300||XY|||||||inv", {{"TransType", "02"}, {"Level2Invoice", "inv"}});
  terminal.batchclose();
  expectRun("65||C", {{"BatchNumber", "042"}, {"HostPurchaseAmount", "1250"}, {"PedCreditApplicationCount", "7"}});
  terminal.initialization();
  expectRun("90|" + GetParam() + "|8924286186848", {{"ResponseCode", "007"}, {"TerminalId", GetParam()}});
  terminal.retrieveMCEmvData();
  expectRun("20", {{"MCEmvData3", "third"}});
}

TEST_P(EachPinPadTest, Code051IsARetryOnlyOnAnIkom) {
  connect({.terminalId = GetParam()});
  pinPad.answerNext("99", "051|00|260315150359|1250");
  EXPECT_EQ(sell()["ErrorCode"], "0");
  // Commands 0 to 2 are the request, the gateway's reply and 99, so index 3 is the reaction to
  // code 051. An Ikom goes on with 98 and a post marked is_retry; the other pad ends with 97 and
  // posts neither the mark nor chip data.
  EXPECT_EQ(pinPad.heard().at(3), isIkom() ? "98" : "97");
  EXPECT_EQ(posted("card_present", "is_retry").has_value(), isIkom());
  EXPECT_EQ(posted("emvdata_add", "order_id").has_value(), isIkom());
}

TEST_F(MaldoraTest, AnAmountIsChargedAsWrittenOrRefused) {
  connect();
  // A single decimal is padded and not misread: 12.5 becomes 12.50 and 1250 cents.
  EXPECT_EQ(sell("12.5")["TransAmount"], "12.50");
  EXPECT_EQ(pinPad.takeHeard().at(0), "00|1250");

  terminal.purchase(order("12.505"));
  runFor(10s);
  EXPECT_THAT(takeEvents(), ElementsAre("receipt"));
  expectEntries(application->receipts.back(), {{"ErrorCode", "123"}, {"ErrorMessage", "Invalid amount: 12.505"}});
  // The amount is a number here instead of text. It is refused too, yet the receipt still carries
  // the order's identifier.
  terminal.refund(Value::Map{{"orderId", "order-1"}, {"amount", 1250}});
  runFor(10s);
  EXPECT_THAT(takeEvents(), ElementsAre("receipt"));
  expectEntries(application->receipts.back(), {{"ErrorCode", "123"}, {"ReceiptId", "order-1"}});
  // Neither refused amount led to a command, as the list was emptied after the first sale.
  EXPECT_THAT(pinPad.heard(), IsEmpty());
}

TEST_F(MaldoraTest, ACallersTextStaysInItsField) {
  connect({.terminalId = std::string(PinPad::kUsId)});
  // The octal escape stops after 004, so 97 is plain text. Removing the control characters leaves
  // 1 MainSt97, H0H and i, and a tax of 1.5 is sent as 150 cents.
  const Value request = order("1.00", {{"avs_address", "1 Main\x1cSt\00497"},
                                       {"avs_zipcode", "H0H\n"},
                                       {"level2_invoice", "i\x02"},
                                       {"level2_tax_amount", "1.5"}});
  terminal.purchase(request);
  finish();
  EXPECT_EQ(pinPad.takeHeard().at(0), "00|100|||||||||||0|1 MainSt97|H0H|i|150");
  EXPECT_EQ(posted("card_present", "avs_address"), std::nullopt);
  terminal.preauth(request);
  // The receipt repeats the caller's own 1.5, while the pad gets 150.
  EXPECT_EQ(finish()["Level2TaxAmount"], "1.5");
  EXPECT_EQ(pinPad.takeHeard().at(0), "01|100||||||||1 MainSt97|H0H|i|150");
}

TEST_F(MaldoraTest, ARefusedSettingEndsTheInitialisation) {
  // The first answer to 44 is too short to hold a serial number, so 44 is sent again. The refusal
  // of 87|ML then ends the sequence before 87|PE, and the application is still told ready.
  pinPad.answerNext("44", "000|44");
  pinPad.answerNext("44", "000|44|2045123499|0608");
  pinPad.answerNext("87", "ERR");
  terminal.setEcrNo("61000007");
  pinPad.plugIn();
  runFor(10s);
  EXPECT_THAT(pinPad.heard(), ElementsAre("44", "44", "87|ML"));
  EXPECT_THAT(takeEvents(), ElementsAre("connect", "busy", "ready"));
  EXPECT_EQ(terminal.getSerialNo(), "2045123499");
  EXPECT_EQ(TransactionComManager::sharedTransactionComManager().settings().deviceType, "61");
}

TEST_F(MaldoraTest, AGroupThatEndsInAnInnerGroupStillSignalsReady) {
  connect();
  TransactionComManager::sharedTransactionComManager().registerRezariContextGroup([](ContextHost& host) {
    auto outer = std::make_shared<RezariContextGroup>(host);
    const auto inner = std::make_shared<RezariContextGroup>(host);
    inner->parent = outer;
    // The inner group is the outer one's last member, so its end has to be passed up through
    // parent before ready can be signalled. The false argument gives the command 87|TF.
    inner->contexts = {std::make_shared<SetTipEnabledRezariContext>(host, inner, false)};
    outer->contexts = {std::make_shared<SetMlModeRezariContext>(host, outer), inner};
    return outer;
  });
  runFor(10s);
  EXPECT_THAT(pinPad.heard(), ElementsAre("87|ML", "87|TF"));
  EXPECT_EQ(takeEvents().back(), "ready");
}

TEST_F(MaldoraTest, TheDriverConfiguresATerminalAndTakesOverTheCallbacks) {
  connect();
  const auto driver = MaldoraDriver::initwith(Value::Map{{"StoreID", Gateway::kStoreId},
                                                         {"APIToken", Gateway::kApiToken},
                                                         {"ECR", "7"},
                                                         {"ServerURL", server.hostAndPort()}});
  runFor(10s);
  EXPECT_THAT(pinPad.heard(), ElementsAre("44", "87|ML", "87|PE", "87|TB"));
  driver->terminal->purchase(order("1.00"));
  runFor(10s);
  EXPECT_EQ(gateway.ledger().size(), 1U);
  EXPECT_EQ(posted("card_present", "ecr_no"), "7");
  // The driver now receives the callbacks, so neither its setup nor its sale leaves an event with
  // the fixture's application.
  EXPECT_THAT(takeEvents(), IsEmpty());
}

}  // namespace
}  // namespace tessaro::maldora

/*
 * Runs card payments through a simulated pad, gateway and bank, and checks both what the
 * application is told and what the bank has booked. Settings go in before open(), then sell() or
 * beginSale() starts a sale whose outcome comes back as a short line such as "card approved".
 * Faults scripted on the gateway leave records in the store, which stored() lists and runFor()
 * gives time to be delivered. The bank's request list and charged total then show whether money
 * moved once, was voided or never moved.
 */
#include "tessaro/core/text.h"
#include "tessaro/derarevi/offline/offline_processing_manager.h"
#include "tests/derarevi/payments/fixture.h"

namespace tessaro::derarevi {

namespace {

using sim::hex;
using sim::mpi::kContinueTransaction;
using sim::mpi::kStartTransaction;
using testing::HasSubstr;
using CardTest = PaymentsTest;

// A sale with this card stops at "signature?", so the test has to answer with signatureVerified or
// let the question run out.
sim::MelvoCard signatureCard() { return {.cvmResults = hex("1E0300")}; }

TEST_F(CardTest, SaleIsAuthorisedShownToTheCardAndConfirmedHoweverTheFramesAreCut) {
  open();
  // The second round reads replies in pieces of 1 and chains them at 20 instead of 252, so both
  // ways of joining frames have to give the same result.
  for (const std::size_t piece : {300, 1}) {
    shop.reader.splitReads(piece);
    shop.reader.chainReplies(piece == 1 ? 20 : 252);
    shop.bank.answerNext({.iccTags = {{"0x8A", "3030"}, {"0x91", "0102030405060708"}}}, "Auth");
    EXPECT_EQ(sell(), "card approved");
    // The bank's two tags arrive in template E0 with 91 in front of 8A, whatever order the answer
    // had. The length 0E is 14 bytes: 10 for tag 91 with its 8 bytes, and 4 for tag 8A with its 2.
    EXPECT_EQ(shop.reader.commands(kContinueTransaction).back().data, hex("E00E 91080102030405060708 8A023030"));
  }
  EXPECT_EQ(shop.bank.requestTypes(), (Texts{"Auth", "Conf", "Auth", "Conf"}));
  EXPECT_EQ(shop.bank.charged(), 2468);
  EXPECT_EQ(shop.reader.commands(kStartTransaction).back().find(0x9F02), hex("000000001234"));
  auto authorisation = shop.bank.requests().front();
  EXPECT_EQ(authorisation.iccTags["0x9f27"], "80");
  EXPECT_EQ(authorisation.field("TerminalDetails/POI@serialNumber"), "01000042");
  EXPECT_EQ(sim::runCommand("xmllint --noout -", authorisation.xml).status, 0);
}

TEST_F(CardTest, EveryOtherEndingAfterAnApprovalIsVoided) {
  open();
  EXPECT_EQ(sell({.overrulesApproval = true}), "card declined");
  // Approving 1000 of the 1234 asked for is not accepted as a smaller sale: it is declined and
  // voided.
  shop.bank.answerNext({.amountApproved = 1000}, "Auth");
  EXPECT_EQ(sell(), "card declined");
  shop.bank.answerNext({.localResult = "10"}, "Auth");
  EXPECT_EQ(sell(), "card declined");
  // Here the authorisation succeeds and the confirmation is turned down, which still has to end in
  // a void.
  shop.bank.answerNext({.localResult = "1"}, "Conf");
  EXPECT_EQ(sell(), "card declined");

  const auto interrupted = [&](const std::function<void()>& interrupt) {
    // Holding this command stops the sale after the bank has approved and before the pad has
    // finished. The hold must be in place before the sale starts, or the pad could complete before
    // the interruption.
    shop.reader.hold(kContinueTransaction);
    shop.reader.insertCard();
    EXPECT_EQ(code(beginSale()), 0);
    EXPECT_TRUE(runUntil([&] { return shop.reader.waitingCommand() == kContinueTransaction; }));
    interrupt();
    return next();
  };
  EXPECT_EQ(interrupted([&] { shop.reader.removeCard(); }), "card declined 5250");
  EXPECT_EQ(interrupted([&] { std::ignore = mobile()->terminateTransaction(); }), "card declined 5250");
  EXPECT_EQ(interrupted([&] { shop.reader.unplug(); }), "card declined 4006");

  // Four finished sales and three interrupted ones make seven bank entries.
  ASSERT_EQ(shop.bank.ledger().size(), 7);
  for (const auto& entry : shop.bank.ledger()) EXPECT_EQ(entry.state, sim::DeraReviTransaction::State::voided);
}

TEST_F(CardTest, UnansweredVoidAndConfirmationSurviveARestartAndArriveOnce) {
  open();
  shop.gateway().failAlways(Fault::cutRequest, Gateway::posts("Void"));
  shop.gateway().failAlways(Fault::cutReply, Gateway::posts("Conf"));
  // With polls cut as well, the library cannot learn from the gateway what became of its requests,
  // so both records must stay stored.
  shop.gateway().failAlways(Fault::cutRequest, Gateway::polls());
  EXPECT_EQ(sell({.overrulesApproval = true}), "card declined");
  EXPECT_EQ(sell({}, "500"), "card approved");
  restart();
  EXPECT_EQ(stored(), (Texts{"sale_void public 1234", "sale_conf public 500"}));
  // An outside program reads the store with its password, which shows that the record is on disk
  // and not just in memory. The key has to be set before any other statement.
  const auto dump = sim::runCommand("sqlcipher " + SQLiteHelper::getDatabasePath(DatabaseNameEncrypted).string(),
                                    "PRAGMA key='2580';\n.dump\n");
  EXPECT_THAT(dump.output, HasSubstr("'sale_void'"));

  shop.gateway().clearScript();
  runFor(49h);
  EXPECT_EQ(stored(), Texts{});
  // Confirmations are not counted, because those whose reply was cut had already reached the bank.
  // The void never got through before, so it must appear once.
  EXPECT_EQ(std::ranges::count(shop.bank.requestTypes(), "Void"), 1);
  EXPECT_EQ(shop.openCharges().size(), 1);
  EXPECT_EQ(shop.bank.charged(), 500);
}

TEST_F(CardTest, ApprovalThatCouldNotBeAcknowledgedOrNeverArrivedIsVoidedLater) {
  open();
  shop.gateway().answerNext({.body = "FAILED"}, Gateway::notifications());
  EXPECT_EQ(sell(), "card declined 5002");
  // The bank approved, but acknowledging its answer failed, so a void is stored at once although
  // the sale is reported as an error.
  EXPECT_EQ(stored(), Texts{"recovery_void private 0"});
  shop.gateway().failNext(Fault::cutReply, Gateway::posts("Auth"));
  shop.gateway().failAlways(Fault::cutRequest, Gateway::polls());
  EXPECT_EQ(sell(), "card declined 5002");
  runFor(10min);
  EXPECT_EQ(shop.bank.requestTypes(), (Texts{"Auth", "Auth", "Void", "Void"}));
  EXPECT_TRUE(shop.openCharges().empty());
  EXPECT_EQ(stored(), Texts{});
}

TEST_F(CardTest, OfflineSaleUnderTheFloorLimitArrivesOnce) {
  allowOffline();
  open();
  shop.gateway().setRefusing(true);
  // The card is willing to approve both sales without an answer. 2000 is declined and 1234
  // approved, so the limit in force lies between them.
  EXPECT_EQ(sell({.approvesWithoutAnswer = true}, "2000"), "card declined 5002");
  EXPECT_EQ(sell({.approvesWithoutAnswer = true}), "card approved");
  // No bank answer exists, so the pad is told to continue with empty data.
  EXPECT_EQ(shop.reader.commands(kContinueTransaction).back().data, Bytes{});
  shop.gateway().setRefusing(false);
  runFor(1h);
  EXPECT_EQ(shop.bank.requestTypes(), Texts{"Offline"});
  EXPECT_EQ(shop.bank.charged(), 1234);
}

TEST_F(CardTest, RecordPastItsStoragePeriodFailsAndCanBeResent) {
  allowOffline();
  shop.tms.configure({"OfflineRequestRetryMaximumTimeInterval", "3600"});
  open();
  shop.gateway().setRefusing(true);
  EXPECT_EQ(sell({.approvesWithoutAnswer = true}), "card approved");
  runFor(2h);
  const OfflineProcessingManager offline;
  const auto failed = *offline.getFailedTransactions();
  ASSERT_EQ(failed.size(), 1);
  EXPECT_EQ(failed[0].errorCodes, std::vector<std::int64_t>{5107});
  shop.gateway().setRefusing(false);
  EXPECT_TRUE(*offline.resendFailedTransaction(failed[0].guid));
  // The first resend delivered the record, so the same guid no longer names a failed one and the
  // bank is charged once.
  EXPECT_FALSE(*offline.resendFailedTransaction(failed[0].guid));
  EXPECT_EQ(shop.bank.charged(), 1234);
}

TEST_F(CardTest, SignatureNeedsTheOperatorsPin) {
  shop.tms.configure({"OperatorPinRequiredVerification", "Y,1"});
  open();
  ASSERT_EQ(sell(signatureCard()), "signature?");
  EXPECT_FALSE(*mobile()->idVerified(true, "1234"));
  const auto before = elapsed();
  // One wrong PIN costs three seconds but leaves the signature question open, so the right PIN can
  // still finish the sale.
  EXPECT_EQ(code(mobile()->signatureVerified(true, "0000")), 5106);
  EXPECT_EQ(elapsed() - before, 3s);
  const auto signature =
      Signature::initWithDetailsArray(Signature::Pixels(300 * 300, 1), 300, 300, SignatureFormat::numberPerPixel);
  ASSERT_EQ(code(signature), 0);
  EXPECT_TRUE(mobile()->setSignature(std::make_shared<Signature>(*signature)));
  EXPECT_EQ(after(mobile()->signatureVerified(true, "1234")), "card approved");
  // The signature went in as raw pixels, 300 by 300, and leaves with the confirmation as a PNG. It
  // has to be set before signatureVerified lets that request go.
  EXPECT_EQ(shop.bank.requests().back().extendedProperties["signature-image-media-type"], "image/png");

  ASSERT_EQ(sell(signatureCard()), "signature?");
  EXPECT_EQ(after(mobile()->signatureVerified(false, "1234")), "card declined");
  ASSERT_EQ(sell(signatureCard()), "signature?");
  EXPECT_EQ(code(mobile()->signatureVerified(true, "0000")), 5106);
  // A second wrong PIN in the same sale ends it, and the approval is voided.
  EXPECT_EQ(after(mobile()->signatureVerified(true, "0000")), "card declined 5106");
  ASSERT_EQ(sell(signatureCard()), "signature?");
  // Nobody answers the question this time, and the sale ends by itself with 5250.
  EXPECT_EQ(next(), "card declined 5250");
  EXPECT_EQ(shop.bank.requestTypes(), (Texts{"Auth", "Conf", "Auth", "Void", "Auth", "Void", "Auth", "Void"}));
}

TEST_F(CardTest, VoiceReferralIsAcceptedRefusedOrStored) {
  open();
  const auto referred = [&](bool accept) {
    shop.bank.answerNext({.localResult = "2", .referralTelephoneNumber = "0800", .iccTags = {{"0x8A", "3032"}}},
                         "Auth");
    EXPECT_EQ(sell(), "call 0800");
    return after(mobile()->voiceReferral(accept, "ab12", "1234"));
  };
  EXPECT_EQ(referred(true), "card approved");
  // The code was typed as "ab12" and is sent in capitals.
  EXPECT_EQ(shop.bank.requests()[1].field("TransactionDetails/AuthCode"), "AB12");
  EXPECT_EQ(referred(false), "card declined");
  EXPECT_EQ(shop.bank.charged(), 1234);

  // The accepted referral is approved although its notification is lost; the stored record brings
  // the bank to 2468, twice 1234, later.
  shop.gateway().failNext(Fault::cutRequest, Gateway::posts("VoiceReferralNotification"));
  EXPECT_EQ(referred(true), "card approved");
  runFor(10min);
  EXPECT_EQ(stored(), Texts{});
  EXPECT_EQ(shop.bank.charged(), 2468);
}

TEST_F(CardTest, SilentOrBabblingPadGivesOneErrorAndTheNextSaleWorks) {
  open();
  shop.reader.setSilent(true);
  EXPECT_EQ(sell(), "card 4006");
  shop.reader.setSilent(false);
  // Without a card the next sale stays waiting, which is what makes the second sale and dispose()
  // come back busy with 1008.
  shop.reader.removeCard();
  ASSERT_EQ(code(beginSale()), 0);
  EXPECT_EQ(code(beginSale()), 1008);
  EXPECT_EQ(code(DeraReviMobile::dispose()), 1008);
  runFor(1s);
  shop.reader.sendGarbage(600);
  EXPECT_EQ(next(), "card 4006");
  runFor(5s);
  EXPECT_EQ(after(beginSale()), "card 5250");
  EXPECT_EQ(sell(), "card approved");
  EXPECT_EQ(shop.bank.charged(), 1234);
}

TEST_F(CardTest, RefundCardDetailsAndDisplayReachThePad) {
  open();
  shop.reader.insertCard({.extraObjects = hex("5A08 4761739001010119 570B 4761739001010119D28122")});
  EXPECT_EQ(after(mobile()->processRefundTransaction("700", {}, AmountType::actual, {})), "card approved");
  EXPECT_EQ(shop.reader.commands(kStartTransaction).back().find(0x9C), hex("20"));
  // Refunds count as negative in the bank's total.
  EXPECT_EQ(shop.bank.charged(), -700);

  EXPECT_EQ(after(mobile()->getCardDetails()), "details 476173******0119 2812");
  const std::string listing = *mobile()->lastTransactionICCTagsString();
  EXPECT_THAT(listing, HasSubstr("PAN (truncated): 476173******0119\n"));
  // The listing may hold the number only with its middle digits masked.
  EXPECT_FALSE(contains(listing, "4761739001010119"));

  EXPECT_EQ(code(mobile()->displayText("Thanks", 5s)), 0);
  runFor(6s);
  // The text was given five seconds; after six the pad has been sent an empty text to clear it.
  EXPECT_EQ(shop.reader.displayedTexts(), (Texts{"Thanks", ""}));
}

}  // namespace

}  // namespace tessaro::derarevi

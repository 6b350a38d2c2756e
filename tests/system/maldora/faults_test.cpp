/*
 * Breaks the link to the gateway or to the PIN pad at a chosen moment of a transaction, then
 * checks what the application, the PIN pad and the gateway's ledger are left with. A request goes
 * to the PIN pad, the PIN pad's host requests are posted to the gateway, the replies go back to
 * it, and a 97 closes the exchange. Events and heard messages pile up until they are taken, so a
 * test takes them before the step that it wants to judge. Faults and prepared answers are armed
 * before the request that they are meant for.
 */
#include "fixture.h"
#include "tessaro/maldora/manager.h"

namespace tessaro::maldora {
namespace {

using sim::HttpsFault;

class GatewayFaultTest : public MaldoraTest {
 protected:
  GatewayFaultTest() { connect(); }
  // Proves that the fault left nothing behind. The sale goes through finish(), which accepts
  // exactly busy, receipt and ready, so a test has to take its own events and use up its armed
  // faults before it ends.
  void TearDown() override { EXPECT_EQ(sell()["ErrorCode"], "0") << "the next sale"; }

  // Returns an order that completes 45.00 of a preauthorised 50.00, linked to it by its
  // transaction number. What the PIN pad heard so far is dropped, so a test sees only the
  // completion's messages.
  Value completionOfAPreauthorisation() {
    terminal.preauth(order("50.00"));
    const Value preauth = finish();
    pinPad.takeHeard();
    return order("45.00", {{"txnNumber", preauth["TransID"]}});
  }
};

TEST_F(GatewayFaultTest, AnUnreachableGatewayEchoesTheRequest) {
  // The PIN pad still gets an answer to each of its two host requests, FO and then FT: its own
  // request with 999 put in. It can therefore finish by itself, and the sale ends with 108 and not
  // with a wait.
  const auto expectEcho = [&] {
    expectEntries(sell(), {{"ErrorCode", "108"}, {"Completed", "false"}});
    EXPECT_THAT(pinPad.takeHeard(), ElementsAre("00|1250", HasSubstr("FO00999000|B1250"), HasSubstr("FT00999"), "97"));
  };
  server.setRefusing(true);
  expectEcho();
  server.setRefusing(false);
  // A certificate that is not trusted has to end like a refused connection, before the gateway
  // books anything.
  server.setCertificate(sim::ServerCertificate::untrusted);
  expectEcho();
  server.setCertificate(sim::ServerCertificate::trusted);
  EXPECT_THAT(gateway.ledger(), IsEmpty());
}

TEST_F(GatewayFaultTest, ALostReplyIsReversed) {
  // The gateway has already booked the sale when its reply is cut. The application is told 108, so
  // the entry has to be taken back, or the cardholder would pay for a failed sale.
  server.failNext(HttpsFault::cutReply);
  EXPECT_EQ(sell()["ErrorCode"], "108");
  EXPECT_TRUE(gateway.ledger().at(0).isTakenBack);
}

TEST_F(GatewayFaultTest, AReplyWithoutSpdhGivesOneReceipt) {
  // The gateway did answer here, so the code is 109 and not the 108 of a lost connection. Neither
  // reply holds anything for the PIN pad, which hears no message between its request and the
  // closing 97.
  for (const sim::HttpsReply& reply :
       {sim::errorPage(), {.body = "<r><receipt><Message>ML" + std::string(60, '0') + "</Message></receipt></r>"}}) {
    server.answerNext(reply);
    expectEntries(sell(), {{"ErrorCode", "109"}, {"ReceiptId", "order-1"}});
    EXPECT_THAT(pinPad.takeHeard(), ElementsAre("00|1250", "97"));
  }
}

TEST_F(GatewayFaultTest, ADeclineAndAResequenceFollowTheGatewaysCode) {
  // The prepared answers are used in order. The 899 makes the terminal post the request again,
  // marked as a resequence and naming transaction 1-0_10, and the decline then answers that second
  // post.
  gateway.answerNextWith("899");
  gateway.answerNextWith(Gateway::kDeclined);
  expectEntries(sell(), {{"ErrorCode", "123"}, {"ErrorMessage", "Rezari Error Code: 200"}, {"ResponseCode", "481"}});
  EXPECT_EQ(posted("card_present", "is_reseq"), "true");
  EXPECT_EQ(posted("card_present", "txn_number"), "1-0_10");
}

TEST_F(GatewayFaultTest, AFollowUpGoesBehindAnMlHeaderAndItsReplyIsNotForwarded) {
  // With no answer to the 99, the approved sale stays open, so that the PIN pad can still make a
  // follow-up request. The single message that starts with "<" below is the reply to the sale; the
  // follow-up's reply would be a second one.
  pinPad.answerNext("99", "");
  terminal.purchase(order("12.50"));
  runFor(2s);
  pinPad.say(pinPad.hostRequest('I'));
  runFor(2s);
  EXPECT_THAT(posted("card_present", "spdh").value_or(""), StartsWith("ML00000420"));
  pinPad.say("608|00");
  EXPECT_EQ(finish()["ResponseCode"], "990");
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|1250", StartsWith("<"), "99", "97"));
}

TEST_F(GatewayFaultTest, ABatchCloseIsGivenUp) {
  server.failNext(HttpsFault::cutRequest);
  terminal.batchclose();
  expectEntries(finish(), {{"ErrorCode", "108"}, {"ResponseCode", ""}});
  // Unlike a sale, a batch close sends nothing back to the PIN pad in place of the lost reply;
  // only the closing 97 follows.
  EXPECT_THAT(pinPad.heard(), ElementsAre("65||C", "97"));
}

// The lookup fails in three ways: its request is cut, transaction 9 is unknown, and the completion
// data cannot be used. The first gives 108 and leaves the PIN pad alone; the other two give 109
// and one 97 each, which is why two are heard in all.
TEST_F(GatewayFaultTest, ACompletionWithoutItsRecordGivesOneReceipt) {
  server.failNext(HttpsFault::cutRequest);
  terminal.completion(order("45.00", {{"txnNumber", "9"}}));
  EXPECT_EQ(finish()["ErrorCode"], "108");
  EXPECT_THAT(pinPad.heard(), IsEmpty());

  terminal.completion(order("45.00", {{"txnNumber", "9"}}));
  EXPECT_EQ(finish()["ErrorCode"], "109");
  server.answerNext({.body = "<r><receipt><CompletionData>YRxi</CompletionData></receipt></r>"});
  terminal.completion(order("45.00", {{"txnNumber", "9"}}));
  EXPECT_EQ(finish()["ErrorCode"], "109");
  EXPECT_THAT(pinPad.heard(), ElementsAre("97", "97"));
}

TEST_F(GatewayFaultTest, AFailedEmvPostLeavesACompletionApproved) {
  const Value request = completionOfAPreauthorisation();
  // The condition limits the fault to the post that contains emvdata_add, so the completion itself
  // reaches the gateway. Its approval stands whatever becomes of the later post.
  server.failNext(HttpsFault::cutRequest, sim::bodyContains("emvdata_add"));
  terminal.completion(request);
  EXPECT_EQ(finish()["ErrorCode"], "0");
}

TEST_F(GatewayFaultTest, LateRepliesChangeNothingInTheNextSale) {
  const Value completion = completionOfAPreauthorisation();
  // Two replies are held: that of the completion, and the decline of the sale of 1.00 that
  // replaces it. Both are let go while the sale of 2.00 waits for its own reply.
  server.failNext(HttpsFault::holdReply);
  terminal.completion(completion);
  runFor(1s);
  server.failNext(HttpsFault::holdReply);
  gateway.answerNextWith(Gateway::kDeclined);
  terminal.purchase(order("1.00"));
  runFor(1s);
  ASSERT_EQ(server.heldCount(), 2U);
  takeEvents();
  pinPad.takeHeard();

  // The delay keeps the third sale open when the old replies come in at one second. If either were
  // taken for its answer, the receipt would show the decline or another transaction than 3-0_10.
  server.delayNext(3s);
  terminal.purchase(order("2.00"));
  runFor(1s);
  server.release();
  expectEntries(finish(), {{"ErrorCode", "0"}, {"TransAmount", "2.00"}, {"TransID", "3-0_10"}});
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|200", HasSubstr("027|"), "99", "97"));
}

TEST_F(GatewayFaultTest, ACompletionWaitsForAKeepAliveAndIsWrittenOnce) {
  const Value request = completionOfAPreauthorisation();
  // The keep-alive sent at 60 s gets no answer yet, so the exchange is still taken when the
  // completion arrives at 61 s. The completion is written once 098|97 has ended the keep-alive,
  // and a single time although it had to wait.
  pinPad.answerNext("97", "");
  terminal.setKeepAliveInterval(60);
  runFor(61s);
  terminal.completion(request);
  runFor(2s);
  EXPECT_THAT(pinPad.takeHeard(), ElementsAre("97"));
  pinPad.say("098|97");
  EXPECT_EQ(finish()["ErrorCode"], "0");
  EXPECT_THAT(pinPad.heard(), ElementsAre(StartsWith("02|"), StartsWith("<"), "99", "97"));
}

class PinPadFaultTest : public GatewayFaultTest {
 protected:
  // Call this with the PIN pad unplugged and no sale booked. The old bytes are dropped first, so
  // the check that the new ones start with 44 would show any remains of an earlier message. Twelve
  // seconds are enough for an old request to be repeated, and none may be.
  void expectCleanReconnection() {
    pinPad.takeReceived(PinPad::kTransaction);
    pinPad.takeHeard();
    pinPad.plugIn();
    runFor(12s);
    EXPECT_THAT(toText(pinPad.received(PinPad::kTransaction)), StartsWith("44\x04"));
    EXPECT_THAT(pinPad.heard(), ElementsAre("44", "87|ML", "87|PE"));
    EXPECT_THAT(application->receipts, IsEmpty());
    EXPECT_THAT(gateway.ledger(), IsEmpty());
    takeEvents();
  }
};

TEST_F(PinPadFaultTest, TheReceiptIsTheSameHoweverTheBytesFall) {
  // The transaction and reference numbers differ from sale to sale, so they are removed before
  // receipts are compared.
  const auto sellAnonymously = [&] {
    Value receipt = sell();
    receipt.erase("TransID");
    receipt.erase("ReferenceNum");
    return receipt;
  };
  const Value expected = sellAnonymously();
  pinPad.setBehaviour({.answersWithAck = true});
  EXPECT_EQ(sellAnonymously(), expected);
  pinPad.splitReads(1);
  pinPad.limitWrites(1);
  // These values are also the control characters STX, ETX, EOT, ACK and NAK. A reader that looked
  // for them without regard to position would end a message early or take its check byte for an
  // acknowledgement. With reads of one byte, the check byte also arrives alone.
  for (const char checkByte : {'\x02', '\x03', '\x04', '\x06', '\x15'}) {
    pinPad.setBehaviour({.checkByte = checkByte});
    EXPECT_EQ(sellAnonymously(), expected);
    // Makes sure that the simulated message really ends in the byte under test; otherwise the sale
    // above would prove nothing.
    EXPECT_EQ(pinPad.hostRequest('O').back(), checkByte);
  }
}

TEST_F(PinPadFaultTest, SilenceRepeatsTheRequestUntilAnAck) {
  pinPad.setSilent(true);
  terminal.purchase(order("12.50"));
  runFor(14s);
  EXPECT_THAT(pinPad.takeHeard(), ElementsAre("00|1250", "00|1250", "00|1250"));
  pinPad.setSilent(false);
  pinPad.answerNext("00", "");
  // After the acknowledgement the terminal waits without repeating, however long the cardholder
  // takes. The three requests before it went out within 14 s of silence.
  runFor(10min);
  EXPECT_THAT(pinPad.takeHeard(), ElementsAre("00|1250"));
  pinPad.say("607");
  expectEntries(finish(), {{"ResponseCode", "991"}, {"ErrorMessage", "Rezari Error Code: 607"}});
  EXPECT_THAT(pinPad.heard(), ElementsAre("97"));
}

TEST_F(PinPadFaultTest, ANakRepeatsTheRequestAtOnceAndAStrayOneIsIgnored) {
  // No request is waiting at this point, so this NAK has nothing to repeat.
  pinPad.send(Bytes{0x15}, PinPad::kTransaction);
  settle();
  pinPad.refuseNextMessage();
  terminal.purchase(order("12.50"));
  // One millisecond is far shorter than the wait that follows silence, so the second request can
  // only be due to the NAK.
  runFor(1ms);
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|1250", "00|1250"));
  EXPECT_EQ(finish()["ErrorCode"], "0");
}

TEST_F(PinPadFaultTest, ARequestRepeatedForANakIsRepeatedAgainForSilence) {
  // The first request is refused, its repeat is ignored, and the third is answered. The repeat for
  // a NAK therefore has to start the wait for silence anew.
  pinPad.refuseNextMessage();
  pinPad.ignoreNextMessages(1);
  terminal.purchase(order("12.50"));
  EXPECT_EQ(finish()["ErrorCode"], "0");
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|1250", "00|1250", "00|1250", StartsWith("<"), "99", "97"));
}

TEST_F(PinPadFaultTest, AStalledRequestIsNotQueuedTwice) {
  // No byte can be written, so the request stays queued past several moments at which silence
  // would repeat it. Once writing is possible again, a single copy may go out.
  pinPad.limitWrites(0);
  terminal.purchase(order("12.50"));
  runFor(17s);
  pinPad.limitWrites(PinPad::kUnlimited);
  finish();
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|1250", StartsWith("<"), "99", "97"));
}

TEST_F(PinPadFaultTest, AStalledRequestIsNotSentOnceAnotherReplacesIt) {
  pinPad.limitWrites(0);
  terminal.purchase(order("12.50"));
  runFor(2s);
  // Replaces a sale of which no byte has been written. The PIN pad must then hear only 00|200, and
  // the ledger must hold one entry of 200 cents: a leftover 00|1250 could charge the cardholder
  // twice.
  terminal.purchase(order("2.00"));
  runFor(1s);
  pinPad.limitWrites(PinPad::kUnlimited);
  runFor(20s);
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "busy", "receipt", "ready"));
  EXPECT_EQ(application->receipts.back()["TransAmount"], "2.00");
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|200", StartsWith("<"), "99", "97"));
  ASSERT_EQ(gateway.ledger().size(), 1U);
  EXPECT_EQ(gateway.ledger()[0].cents, 200);
}

TEST_F(PinPadFaultTest, ACutInMidMessageLeavesNothingBehind) {
  // The link breaks after 20 bytes from the PIN pad, in the middle of a message. The terminal must
  // drop that part, or it would run into the first message after the reconnection.
  pinPad.unplugAfterSending(20);
  terminal.purchase(order("12.50"));
  runFor(12s);
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "disconnect"));
  expectCleanReconnection();
  EXPECT_EQ(terminal.getBatteryLevel(), -1);
}

TEST_F(PinPadFaultTest, NothingIsKeptForAnAbsentPinPad) {
  // The keep-alive goes out at 30 s and is repeated once by 36 s. After the unplugging, neither
  // that repeat, nor a new keep-alive, nor the sale may be stored up and sent when the PIN pad
  // returns.
  pinPad.setSilent(true);
  terminal.setKeepAliveInterval(30);
  runFor(36s);
  EXPECT_THAT(pinPad.heard(), ElementsAre("97", "97"));
  pinPad.unplug();
  pinPad.setSilent(false);
  settle();
  terminal.setKeepAliveInterval(30);
  runFor(31s);
  terminal.purchase(order("12.50"));
  runFor(12s);
  expectCleanReconnection();
}

TEST_F(PinPadFaultTest, AResetDropsAHalfMessage) {
  pinPad.answerNext("00", "");
  terminal.purchase(order("12.50"));
  settle();
  // An octal escape ends after three digits, so this is 000, the byte 2, and then "9.". The
  // message is left unfinished; if the reset kept it, the answer to 97 would be added to it and
  // logged as a BadResponse.
  pinPad.send(asBytes("000\0029."), PinPad::kTransaction);
  settle();
  const auto before = elapsed();
  terminal.reset();
  EXPECT_EQ(elapsed() - before, 1s);
  runFor(1s);
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "busy", "ready"));
  EXPECT_THAT(console.text(), Not(HasSubstr("BadResponse")));
}

TEST_F(PinPadFaultTest, ARequestThatWasReplacedIsNotRepeated) {
  // The silent PIN pad leaves the sale unacknowledged, so a repeat is due within the ten seconds
  // below unless the completion cancels it.
  pinPad.setSilent(true);
  terminal.purchase(order("12.50"));
  runFor(1s);
  pinPad.setSilent(false);
  // The completion writes nothing until its lookup is answered.
  server.failNext(HttpsFault::holdReply);
  terminal.completion(order("45.00", {{"txnNumber", "9"}}));
  runFor(10s);
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|1250"));
  ASSERT_EQ(server.heldCount(), 1U);
  takeEvents();
  server.release();
  runFor(10s);
  EXPECT_THAT(takeEvents(), ElementsAre("receipt", "ready"));
  EXPECT_EQ(application->receipts.back()["ErrorCode"], "109");
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|1250", "97"));
}

TEST_F(PinPadFaultTest, ARefusedResetAfterAnApprovalGivesNoSecondReceipt) {
  // The first closing 97 is refused with 100, so a second one is sent. By then the receipt is out,
  // and the refusal must not turn into another.
  pinPad.answerNext("97", "100|97");
  EXPECT_EQ(sell()["ErrorCode"], "0");
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|1250", StartsWith("<"), "99", "97", "97"));
  EXPECT_EQ(gateway.ledger().size(), 1U);
}

TEST_F(PinPadFaultTest, AResetEndsAHalfAnsweredKeepAlive) {
  pinPad.answerNext("97", "");
  terminal.setKeepAliveInterval(30);
  runFor(31s);
  EXPECT_THAT(pinPad.takeHeard(), ElementsAre("97"));
  // Half of the keep-alive's answer. The reset sends a 97 of its own, whose answer has to be read
  // from its start and not as the rest of this one.
  pinPad.send(asBytes("09"), PinPad::kTransaction);
  settle();
  terminal.setKeepAliveInterval(0);
  terminal.reset();
  runFor(2s);
  EXPECT_THAT(pinPad.heard(), ElementsAre("97"));
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "ready"));
}

TEST_F(PinPadFaultTest, ASaleBegunOnTheReceiptIsNotAbortedByTheLastOnesReset) {
  terminal.purchase(order("1.00"));
  // Stops at the receipt, before the first sale has signalled ready. The next sale begins in that
  // gap, and finish() would fail on a late ready from the first one.
  ASSERT_TRUE(runUntil([&] { return !application->receipts.empty(); }));
  takeEvents();
  EXPECT_EQ(sell("2.00")["TransAmount"], "2.00");
}

TEST_F(PinPadFaultTest, AnApprovalCutOffFromTheApplicationIsVoidedOnceThePinPadIsFree) {
  // Searches everything heard since the last takeHeard, which is why the list is emptied before
  // each new connection.
  const auto hasHeard = [&](std::string_view prefix) {
    return runUntil([&] {
      return std::ranges::any_of(pinPad.heard(),
                                 [&](const std::string& message) { return message.starts_with(prefix); });
    });
  };
  terminal.purchase(order("12.50"));
  ASSERT_TRUE(hasHeard("<"));
  pinPad.unplug();
  settle();
  // The void that begins after the reconnection is cut off in its turn, and begins again after the next one.
  pinPad.takeHeard();
  pinPad.plugIn();
  ASSERT_TRUE(hasHeard("11|"));
  pinPad.unplug();
  settle();
  // The void reached the PIN pad but not the gateway's ledger, so it is still owed and has to
  // start again from the beginning.
  EXPECT_THAT(gateway.ledger(), ElementsAre(testing::Field(&Gateway::Entry::isTakenBack, false)));
  pinPad.takeHeard();
  pinPad.plugIn();
  runFor(20s);
  EXPECT_THAT(pinPad.heard(),
              ElementsAre("44", "87|ML", "87|PE", "11|1250||AAAAAAAA", HasSubstr("FO11000027|"), "99", "97"));
  ASSERT_EQ(gateway.ledger().size(), 2U);
  EXPECT_TRUE(gateway.ledger()[0].isTakenBack);
  EXPECT_THAT(application->receipts, IsEmpty());
  EXPECT_EQ(takeEvents().back(), "ready");
  EXPECT_TRUE(terminal.isTerminalReady());
  EXPECT_THAT(console.text(), HasSubstr("The void of sale 1-0_10 ended with 0: No Error"));
}

TEST_F(PinPadFaultTest, AVoidThatTheGatewayApprovedIsNotSentAgain) {
  const auto cardPresent = sim::bodyContains("<card_present>");
  terminal.purchase(order("12.50"));
  // Waits until the gateway has the sale, then unplugs before the PIN pad can take the approval.
  // This leaves the sale to be voided after the reconnection.
  ASSERT_TRUE(runUntil([&] { return server.requestCount(cardPresent) == 1; }));
  pinPad.unplug();
  settle();
  // The gateway approves the void, and the PIN pad goes before it has heard so.
  server.delayNext(5s);
  pinPad.plugIn();
  ASSERT_TRUE(runUntil([&] { return gateway.ledger().size() == 2 && gateway.ledger()[0].isTakenBack; }));
  pinPad.unplug();
  settle();
  // The void's reply, delayed by 5 s, arrives while no PIN pad is connected. It still settles the
  // matter, so the next connection hears only the three messages of its start, and the gateway
  // gets no third request.
  runFor(10s);
  pinPad.takeHeard();
  pinPad.plugIn();
  runFor(20s);
  EXPECT_THAT(pinPad.heard(), ElementsAre("44", "87|ML", "87|PE"));
  EXPECT_EQ(server.requestCount(cardPresent), 2U);
  EXPECT_EQ(gateway.ledger().size(), 2U);
  EXPECT_THAT(application->receipts, IsEmpty());
  EXPECT_TRUE(terminal.isTerminalReady());
  takeEvents();
}

TEST_F(PinPadFaultTest, AnApprovalThatComesAfterTheCancelIsVoidedAtOnce) {
  // The reset ends the sale for the application within two seconds, and the approval comes at
  // five. The void then runs by itself, with its own busy and ready but no receipt, since the
  // application did not ask for it.
  server.delayNext(5s);
  terminal.purchase(order("12.50"));
  ASSERT_TRUE(runUntil([&] { return server.requestCount(sim::bodyContains("<card_present>")) == 1; }));
  terminal.reset();
  runFor(2s);
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "busy", "ready"));
  runFor(20s);
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "ready"));
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|1250", "97", "11|1250||AAAAAAAA", HasSubstr("FO11000027|"), "99", "97"));
  ASSERT_EQ(gateway.ledger().size(), 2U);
  EXPECT_TRUE(gateway.ledger()[0].isTakenBack);
  EXPECT_THAT(application->receipts, IsEmpty());
}

TEST_F(PinPadFaultTest, EveryLateApprovalOfSalesCutOffInTurnIsVoided) {
  // One delay for each sale. The second sale begins about 3 s after the first was posted, so the
  // approval of the first is still on its way. Both have to be remembered: requests 0 and 1 are
  // the sales, 2 and 3 their voids in the same order.
  server.delayNext(5s);
  server.delayNext(5s);
  terminal.purchase(order("12.50"));
  ASSERT_TRUE(runUntil([&] { return server.requestCount(sim::bodyContains("<card_present>")) == 1; }));
  terminal.reset();
  runFor(2s);
  terminal.purchase(order("7.00", {{"orderId", "order-2"}}));
  ASSERT_TRUE(runUntil([&] { return server.requestCount(sim::bodyContains("<card_present>")) == 2; }));
  terminal.reset();
  runFor(40s);
  const auto corrections = server.requests(sim::bodyContains("<card_present>"));
  ASSERT_EQ(corrections.size(), 4U);
  EXPECT_EQ(Gateway::element(corrections[2].body, "order_id"), "order-1");
  EXPECT_EQ(Gateway::element(corrections[3].body, "order_id"), "order-2");
  ASSERT_EQ(gateway.ledger().size(), 4U);
  EXPECT_TRUE(gateway.ledger()[0].isTakenBack);
  EXPECT_TRUE(gateway.ledger()[1].isTakenBack);
  EXPECT_THAT(application->receipts, IsEmpty());
  // Each void signals busy and then ready, after the second cancel has ended.
  EXPECT_THAT(takeEvents(),
              ElementsAre("busy", "busy", "ready", "busy", "busy", "ready", "busy", "ready", "busy", "ready"));
  EXPECT_TRUE(terminal.isTerminalReady());
}

TEST_F(PinPadFaultTest, AfterACancelOnlyFollowUpsAreCarried) {
  pinPad.answerNext("00", "");
  pinPad.answerNext("97", "");
  terminal.purchase(order("12.50"));
  settle();
  terminal.reset();
  runFor(1s);
  // The O request would book the cancelled sale, so it is dropped. The T request is a follow-up
  // and is still carried, which is why one post containing FT00 arrives and the ledger stays
  // empty.
  pinPad.say(pinPad.hostRequest('O'));
  pinPad.say(pinPad.hostRequest('T'));
  runFor(2s);
  pinPad.say("098|97");
  runFor(5s);
  const auto carried = server.requests(sim::bodyContains("<card_present>"));
  ASSERT_EQ(carried.size(), 1U);
  EXPECT_THAT(Gateway::element(carried[0].body, "spdh").value_or(""), HasSubstr("FT00"));
  EXPECT_THAT(gateway.ledger(), IsEmpty());
  EXPECT_THAT(application->receipts, IsEmpty());
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "busy", "ready"));
}

TEST_F(MaldoraTest, AnOldPinPadGetsThreeSecondsAfterCode153) {
  // The plain fixture does not connect by itself, so a test can choose the version of the PIN pad
  // first.
  connect({.version = "0608"});
  pinPad.answerNext("00", "153|00");
  terminal.purchase(order("12.50"));
  // The pause starts when the 153 arrives, a little after the sale began, so no receipt is due at
  // three seconds but one is at 3.2. Until then the acknowledgement is the last byte sent, and the
  // 97 has to wait as well.
  runFor(3s);
  EXPECT_THAT(application->receipts, IsEmpty());
  EXPECT_THAT(toText(pinPad.received(PinPad::kTransaction)), testing::EndsWith("\x06"));
  runFor(200ms);
  EXPECT_EQ(application->receipts.size(), 1U);
  EXPECT_EQ(finish()["ResponseCode"], "153");
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|1250", "97"));
}

TEST_F(MaldoraTest, AnOldPinPadsCode153ToAVoidIsOnlyLogged) {
  connect({.version = "0608"});
  server.delayNext(5s);
  // The sale is approved only after its cancel, which starts a void, and the 153 answers that
  // void. Nobody waits for its result, so the code 123 goes to the log and not into a receipt.
  pinPad.answerNext("11", "153|00");
  terminal.purchase(order("12.50"));
  ASSERT_TRUE(runUntil([&] { return server.requestCount(sim::bodyContains("<card_present>")) == 1; }));
  terminal.reset();
  runFor(30s);
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|1250", "97", "11|1250||AAAAAAAA", "97"));
  EXPECT_THAT(application->receipts, IsEmpty());
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "busy", "ready", "busy", "ready"));
  EXPECT_THAT(console.text(), HasSubstr("The void of sale 1-0_10 ended with 123"));
}

TEST_F(MaldoraTest, TheReceiptOfCode153IsOwedEvenToAnImpatientApplication) {
  connect({.version = "0608"});
  pinPad.answerNext("00", "153|00");
  terminal.purchase(order("12.50"));
  runFor(1s);
  // The PIN pad is still in its pause.
  terminal.purchase(order("2.00"));
  runFor(20s);
  // The first sale is already decided when the second replaces it, so its receipt still comes, and
  // comes first. No 97 is sent between the two: 00|200 follows 00|1250 directly.
  ASSERT_EQ(application->receipts.size(), 2U);
  expectEntries(application->receipts[0], {{"ErrorCode", "123"}, {"ResponseCode", "153"}});
  expectEntries(application->receipts[1], {{"ErrorCode", "0"}, {"TransAmount", "2.00"}});
  EXPECT_THAT(pinPad.heard(), ElementsAre("00|1250", "00|200", StartsWith("<"), "99", "97"));
}

TEST_F(MaldoraTest, TheIdlePingKeepsAskingWhileTheCardholderTakesTime) {
  // Set before the connection, which then already brings in the battery level.
  TransactionComManager::sharedTransactionComManager().changeSettings(
      [](TerminalSettings& settings) { settings.sendBluetoothIdlePing = true; });
  connect();
  EXPECT_EQ(terminal.getBatteryLevel(), PinPad::kBatteryLevel);
  pinPad.takeMessages(PinPad::kAdministration);
  // The PIN pad takes the sale but does not answer, as when a cardholder is slow. Pings go over
  // the administration channel, so they can go on while the transaction channel waits.
  pinPad.answerNext("00", "");
  terminal.purchase(order("12.50"));
  runFor(9s);
  // At the start, and at 6.5 s and 8 s.
  EXPECT_EQ(pinPad.messages(PinPad::kAdministration).size(), 3U);
}

}  // namespace
}  // namespace tessaro::maldora

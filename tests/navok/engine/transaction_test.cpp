/*
 * Plays whole conversations between the controllers and a simulated reader and checks both ends:
 * the lines that the application or the engine's owner heard, and the messages that the reader
 * received. A test sets up the reader or its faults, registers reactions that answer requests,
 * starts an operation and lets time run until the awaited line comes. Reactions outlast take(), so
 * a later step still gets the answers of an earlier one. Several tests run on for some seconds
 * before comparing, so that a stray call would show.
 */
#include "tessaro/platform/device/device.h"
#include "tests/navok/engine/fixture.h"

namespace tessaro::navok {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Transaction = ReaderTest;
using CardCheck = ReaderTest;
using Background = ReaderTest;

TEST_F(Transaction, ChipSaleOnAFreshlyPluggedReader) {
  const Bytes onlineRequest = sim::navok_wire::tlv(0xC2, Bytes(600, 0x5A));
  reader.configure([&](auto& settings) {
    settings.asksForPin = true;
    settings.onlineRequest = onlineRequest;
  });
  reader.insert({.applications = {"VISA CREDIT", "VISA DEBIT"}});
  api.setDebugLogEnabled(true);
  api.setStateChangeDebugLogEnabled(true);
  start();
  answerRequests();

  ASSERT_TRUE(api.setAmount("25.99", "0.00", "840", TransactionType::sale));
  api.startEmv(0);
  ASSERT_TRUE(hears("ReturnTransactionResult"));
  runFor(10s);

  EXPECT_THAT(app->lines, ElementsAre("RequestTerminalTime", "RequestSelectApplication [VISA CREDIT, VISA DEBIT]",
                                      "RequestPinEntry", "RequestFinalConfirm", "OnlineProcessDataDetected",
                                      "RequestOnlineProcess " + toHexUpper(onlineRequest), "BatchDataDetected",
                                      "ReturnBatchData 9F2701409F3602002A", "ReturnTransactionResult 0 {}"));
  // The first frame comes at 3000 and the next already at 11025. The 03E8 in this frame returns
  // under tag DF39 in the start data.
  EXPECT_EQ(reader.heard().at(0).bitRate, 3000);
  EXPECT_EQ(reader.heard().at(0).frame, hex("50 80 0003 1003E8 4B"));
  EXPECT_EQ(reader.heard().at(1).bitRate, 11025);
  // 25.99 becomes the twelve digits 000000002599, with 5F36 giving two decimals, and currency 840
  // is padded to 0840. The amount was set beforehand, so it travels here and the application is
  // not asked for it.
  const Bytes startData =
      hex("DF390203E8 DF60020120 DF65020120 DF64020120 DF68020120 DF67020120 DF200100"
          "9F0206000000002599 9F0306000000000000 5F2A020840 5F360102 9C0104");
  // Order counts, and an extra message fails the comparison. The time has one byte per pair of
  // digits: 17 0C 18 0F 1E 00 is 23 12 24 15 30 00. 0x8249 acknowledges the online request and
  // later the batch data, and 0x8227 the result.
  const std::vector<Api> conversation{{0x50, hex("1003E8")},
                                      {0x8200, startData},
                                      {0x8111},
                                      {0x8114, hex("DF0406 170C180F1E00")},
                                      {0x820B},
                                      {0x820C, hex("DF240101")},
                                      {0x8213},
                                      {0x8214, hex("DF2806 090108020703")},
                                      {0x8229},
                                      {0x822A, hex("DE0100")},
                                      {0x8249},
                                      {0x8218, hex("DF3B04 8A023030")},
                                      {0x8249},
                                      {0x8227}};
  EXPECT_EQ(reader.messages(), conversation);
  EXPECT_TRUE(isIdle());

  EXPECT_THAT(console.text(), HasSubstr("🔵DarEzudeController <-[DarEzudeController sendPinEntryResult:]> "));
  EXPECT_THAT(console.text(), HasSubstr("🔴DarEzudeController <-onReturnTransactionResult - transactionResult: 0"));
  EXPECT_THAT(console.text(), HasSubstr("🔄 State change from Idle to WaitingForResponse"));
  // Even with full logging the PIN must not show, neither as digits nor as sent, where 918273 is
  // 09 01 08 02 07 03.
  EXPECT_THAT(console.text(), Not(HasSubstr("918273")));
  EXPECT_THAT(console.text(), Not(HasSubstr("090108020703")));
}

TEST_F(Transaction, APresetAmountIsUsedOnceAndTheNextSaleAsksForOne) {
  start();
  answerRequests();
  startSale();
  ASSERT_TRUE(hears("ReturnTransactionResult 0"));
  app->take();

  reader.configure([](auto& settings) { settings.sendsDataAfterResult = true; });
  // The first sale used up the amount given in advance, so this one has to be supplied on request.
  // 10 becomes 1000 and 5,5 becomes 550: a comma counts as the decimal sign, and missing decimals
  // are filled with zeros.
  app->reactions["RequestSetAmount"] = [&] {
    EXPECT_TRUE(api.setAmount("10", "5,5", "978", TransactionType::cashback));
  };
  app->reactions["RequestOnlineProcess"] = [&] { api.sendOnlineProcessResult(""); };
  api.startEmv(0, "231224153000");
  ASSERT_TRUE(hears("ReturnReversalData"));

  EXPECT_THAT(app->lines, ElementsAre("RequestSetAmount", "RequestFinalConfirm", "OnlineProcessDataDetected",
                                      "RequestOnlineProcess 9F2701809F3602002A", "ReturnTransactionResult 2 {}",
                                      "ReversalDataDetected", "ReturnReversalData 9F2701009F3602002A"));
  // An amount given on request goes out in a message of its own instead of the start data.
  EXPECT_EQ(reader.messages(0x8206).at(0).data,
            hex("9F0206000000001000 9F0306000000000550 5F2A020978 5F360102 9C0102"));
  // Index 1, since the first sale sent an answer too. An empty answer still goes out, with length
  // 0.
  EXPECT_EQ(reader.messages(0x8218).at(1).data, hex("DF3B00"));
}

TEST_F(Transaction, AnOnlineRequestThatIsRepeatedDamagedAndThenIntactIsRaisedOnce) {
  start();
  answerRequests();
  // Takes away the automatic answer, so the request stays open through all three deliveries.
  app->reactions.erase("RequestOnlineProcess");
  int requests = 0;
  // The reader misses the acknowledgement of its first request and so repeats it. The increment
  // stands behind &&, so requests counts just the 0x0248 frames: the second is damaged on its way,
  // the third arrives intact.
  reader.setFaults({.misses = [&](const Channel& frame) { return requests == 1 && carries(frame, 0x8249); },
                    .distorts =
                        [&](const Channel& frame) {
                          const bool isDamaged = carries(frame, 0x0248) && ++requests == 2;
                          return std::vector<Bytes>{isDamaged ? damaged(encode(frame)) : encode(frame)};
                        }});
  startSale();
  runFor(10s);
  ASSERT_EQ(requests, 3);
  EXPECT_EQ(reader.messages(0x8249).size(), 1U);

  api.sendOnlineProcessResult("8A023030");
  ASSERT_TRUE(hears("ReturnTransactionResult 0"));
  EXPECT_EQ(app->count("RequestOnlineProcess"), 1);
  EXPECT_EQ(app->count("Error"), 0);
}

TEST_F(Transaction, ALongRequestRepeatedAfterItsAnswerWasLostDoesNotEndTheWaitForTheReader) {
  reader.configure([](auto& settings) { settings.onlineRequest = Bytes(600, 0x5A); });
  start();
  answerRequests();
  bool hasMissedAcknowledgement = false;
  reader.setFaults({.misses = [&](const Channel& frame) {
    // The answer gets through only as a resend, and the first 0x8249 is missed, so the reader
    // repeats its request meanwhile. The flag flips on a 0x8249 alone, because the exchange stands
    // behind &&.
    if (carries(frame, 0x8218)) return !frame.isResend;
    return carries(frame, 0x8249) && !std::exchange(hasMissedAcknowledgement, true);
  }});
  startSale();
  ASSERT_TRUE(hears("ReturnTransactionResult 0"));
  EXPECT_EQ(app->count("RequestOnlineProcess"), 1);
}

TEST_F(Transaction, ADamagedAcknowledgementIsSentAgainAndNotTheCommandBeforeIt) {
  start();
  bool hasRefused = false;
  reader.setFaults({.misses = [&](const Channel& frame) {
    // Lets other frames pass, and a second 0x8111 too. The first is dropped and refused with
    // status 1, which must bring back the 0x8111 and not the 0x8200 sent before it.
    if (!carries(frame, 0x8111) || std::exchange(hasRefused, true)) return false;
    reader.sendFrame({.status = 1});
    return true;
  }});
  startSale();
  runFor(20s);
  EXPECT_THAT(app->lines, ElementsAre("RequestTerminalTime"));
  EXPECT_EQ(reader.messages(0x8111).size(), 1U);
  EXPECT_EQ(reader.messages(0x8200).size(), 1U);
}

TEST_F(Transaction, ASecondOperationWhileWaitingIsRefusedAndTheFirstIsAnswered) {
  startIdentified();
  api.getDeviceInfo();
  ASSERT_TRUE(runUntil([&] { return !isIdle(); }));
  api.isDeviceHere();
  ASSERT_TRUE(hears("ReturnDeviceInfo"));
  EXPECT_THAT(app->lines, ElementsAre("Error 11 ErrorType_IllegalStateException",
                                      HasSubstr("batteryLevel=3.964 batteryPercentage=86")));
}

TEST_F(Transaction, AnOperationMadeDuringInitReplacesTheEarlierOne) {
  start();
  // The reader is not identified yet, so this request is still pending when the next one replaces
  // it, without an error for the application.
  api.getDeviceInfo();
  runFor(20ms);
  api.getKsn();
  runFor(10s);
  EXPECT_THAT(app->lines, ElementsAre(HasSubstr("ReturnKsn")));
}

TEST_F(CardCheck, ASwipeIsReportedAlsoAfterAPresenceCheckThatWasRefused) {
  // Refused with error 10 because nothing has been started. It must leave nothing behind that
  // would take the later swipe for its own answer.
  api.isDeviceHere();
  settle();
  EXPECT_THAT(app->take(), ElementsAre("Error 10 ErrorType_CommLinkUninitialized"));
  start();

  api.checkCard();
  ASSERT_TRUE(hears("WaitingForCard 0"));
  // Idle although a card is awaited, so the swipe has to be accepted in this state.
  EXPECT_TRUE(isIdle());
  reader.swipe({.name = "DOE/JANE.................."});
  ASSERT_TRUE(hears("ReturnCheckCardResult"));

  // Doubled braces are fmt's escape for single ones. The 64 bytes of track 1 become 128 digits,
  // and the empty track 3 keeps its entry.
  const std::string card = fmt::format(
      "{{cardholderName=DOE/JANE.................. encTrack1={} encTrack2={} encTrack3= expiryDate=2812 formatID=54 "
      "ksn={} maskedPAN=476173XXXXXX0119 serviceCode=201}}",
      toHexUpper(Bytes(64, 0xA1)), toHexUpper(Bytes(24, 0xB2)), kKsn);
  EXPECT_THAT(app->lines, ElementsAre("WaitingForCard", "WaitingForCard 0", "ReturnCheckCardResult 4 " + card));
}

TEST_F(CardCheck, APresenceCheckThatFoundTheJackEmptyDoesNotAnswerTheNextRequest) {
  reader.unplug();
  start();
  api.isDeviceHere();
  ASSERT_TRUE(hears("NoDeviceDetected"));
  reader.insert();
  reader.plug();
  ASSERT_TRUE(hears("DevicePlugged"));
  app->take();

  api.checkCard();
  ASSERT_TRUE(hears("ReturnCheckCardResult 1 {}"));
  api.getEmvCardNumber();
  ASSERT_TRUE(hears("ReturnEmvCardNumber 476173FFFFFF0119"));
  // The presence check ended with NoDeviceDetected, so neither request made after plugging in may
  // be answered in its name.
  EXPECT_FALSE(app->has("DeviceHere"));
}

TEST_F(CardCheck, AReaderThatAcknowledgesAndDiesGivesNoCardAfterTheTimeOut) {
  startIdentified();
  api.checkCard(Value::Map{{"checkCardTimeout", 20}});
  ASSERT_TRUE(hears("WaitingForCard 3"));
  reader.setFaults({.isSilent = true});
  const auto acknowledged = elapsed();
  ASSERT_TRUE(hears("ReturnCheckCardResult 0 {}"));
  // The 20 seconds asked for and 1.5 more, counted from the acknowledgement. An acknowledged
  // command is not sent again, hence the single 0x8100.
  EXPECT_NEAR(platform::toSeconds(elapsed() - acknowledged), 21.5, 0.1);
  EXPECT_EQ(reader.messages(0x8100).size(), 1U);
}

TEST_F(CardCheck, AnIdentifiedReaderIsAskedWhetherItIsThere) {
  start();
  api.isDeviceHere();
  ASSERT_TRUE(hears("DeviceHere yes"));
  // Identifying the reader already answers the first check, at the cost of one message. The second
  // check finds it identified and sends 0x8000.
  EXPECT_EQ(reader.messages().size(), 1U);
  api.isDeviceHere();
  runFor(5s);
  EXPECT_THAT(app->lines, ElementsAre("DeviceHere yes", "DeviceHere yes"));
  EXPECT_EQ(reader.messages(0x8000).size(), 1U);
}

TEST_F(EngineTest, ACancelledCardNumberRequestDoesNotTakeTheNextCardCheck) {
  engine.getMagStripeCardNumber();
  reader.swipe();
  runFor(2s);
  EXPECT_THAT(owner->take(), ElementsAre("ReturnMagStripeCardNumber 4 476173XXXXXX0119"));

  engine.getMagStripeCardNumber();
  runFor(2s);
  // Has to drop the request: were it still open, the bad swipe could come back as a
  // ReturnMagStripeCardNumber instead of the card check's result 3.
  engine.cancelCheckCard();
  runFor(2s);
  reader.swipeBadly();
  engine.checkCard({});
  runFor(2s);
  EXPECT_THAT(owner->take(), ElementsAre("ReturnCheckCardResult 3 {}"));
}

TEST_F(Background, StayingThereDuringACardCheckStopsTheAudioAfterTenSeconds) {
  start();
  api.checkCard();
  ASSERT_TRUE(hears("WaitingForCard 0"));
  app->take();

  platform::setApplicationState(platform::ApplicationState::background);
  // Short of the limit of ten seconds. Coming back has to cancel the count, which the 15 seconds
  // below would otherwise complete.
  runFor(2s);
  platform::setApplicationState(platform::ApplicationState::active);
  runFor(15s);
  EXPECT_THAT(app->lines, IsEmpty());
  EXPECT_GT(jack.state().recording, 0);

  platform::setApplicationState(platform::ApplicationState::background);
  const auto left = elapsed();
  ASSERT_TRUE(hears("Error"));
  EXPECT_EQ(elapsed() - left, 10s);
  EXPECT_THAT(app->lines, ElementsAre("Error 14 ErrorType_AudioBackgroundTimeout"));
  EXPECT_EQ(jack.state().recording, 0);
  EXPECT_TRUE(isIdle());
  EXPECT_EQ(api.getCurrentCommMode(), CommunicationMode::audio);
}

TEST_F(Background, WithoutACardTheAudioStopsQuietlyAfterThreeSecondsOrWithTheResult) {
  startIdentified();
  platform::setApplicationState(platform::ApplicationState::background);
  // This step and the 200 ms after it lie on either side of the limit of three seconds. No card
  // was awaited, so no error is raised.
  runFor(2900ms);
  EXPECT_GT(jack.state().recording, 0);
  runFor(200ms);
  EXPECT_EQ(jack.state().recording, 0);
  EXPECT_THAT(app->lines, IsEmpty());

  identify();
  EXPECT_EQ(jack.state().recording, 0);
  EXPECT_EQ(api.getDarEzudeControllerState(), DarEzudeControllerState::commLinkUninitialized);
}

TEST_F(Background, TheResultThatStopsTheAudioLetsTheReversalAfterItThrough) {
  startIdentified();
  platform::setApplicationState(platform::ApplicationState::background);
  // The reversal is heard before the result has waited out its 120 ms, and delivering the result stops the audio.
  reader.send({0x0226, hex("DF2A0100")});
  reader.send({0x0248, hex("DF3D02AABB")});
  runFor(2s);

  // The detection overtakes the waiting result, while the reversal's data keeps its place behind
  // it and must survive the stop.
  EXPECT_THAT(app->lines,
              ElementsAre("ReversalDataDetected", "ReturnTransactionResult 0 {}", "ReturnReversalData AABB"));
  EXPECT_EQ(jack.state().recording, 0);
}

TEST_F(Background, TheStopThatFollowsAnAcknowledgedResultDeliversItFirst) {
  startIdentified();
  platform::setApplicationState(platform::ApplicationState::background);
  // The reader is heard 60 ms after it starts, hears its acknowledgement 40 ms later, and the stop comes 3 s after
  // the application left: within the 120 ms for which the result would wait.
  runFor(2850ms);
  // Heard at 2850 + 60 = 2910 ms, the result would wait until 3030, past the stop at 3000.
  reader.send({0x0226, hex("DF2A0100")});
  ASSERT_TRUE(runUntil([&] { return !reader.messages(0x8227).empty(); }));
  EXPECT_GT(jack.state().recording, 0);
  runFor(1s);
  EXPECT_THAT(app->lines, ElementsAre("ReturnTransactionResult 0 {}"));
  EXPECT_EQ(jack.state().recording, 0);
  EXPECT_TRUE(isIdle());
}

TEST_F(EngineTest, TheReaderPullsAReceiptInPiecesAndNothingElsePassesMeanwhile) {
  Bytes receipt(1300);
  // 512 is no multiple of 251, so the pieces begin with 0, 10 and 20, and one sent twice or out of
  // order is noticed.
  for (std::size_t i = 0; i < receipt.size(); ++i) receipt[i] = i % 251;
  reader.configure([](auto& settings) { settings.printPause = 2s; });
  owner->reactions["RequestPrintData"] = [&] { engine.sendPrintData(receipt); };

  engine.startPrinting(1, 30);
  ASSERT_TRUE(runUntil([&] { return engine.getEmvDeviceControllerState() == ControllerState::printing; }));
  // The API shows printing as an ordinary wait for a response.
  EXPECT_EQ(api.getDarEzudeControllerState(), DarEzudeControllerState::waitingForResponse);
  ASSERT_TRUE(runUntil([&] { return reader.printed().size() == 1; }));
  // Still inside the pause of two seconds, so the card check below meets a print under way and is
  // refused.
  runFor(1s);
  engine.checkCard({});
  ASSERT_TRUE(runUntil([&] { return owner->has("PrintDataEnd"); }));

  EXPECT_THAT(owner->lines, ElementsAre("ReturnPrintResult 0", "WaitingReprintOrPrintNext", "RequestPrintData 0 no",
                                        "Error 12 ErrorType_DeviceBusy: Printing operation has not yet completed.",
                                        "ReturnPrintResult 0", "PrintDataEnd"));
  const auto piece = [&](std::size_t first, std::size_t size) { return toBytes(*slice(receipt, first, size)); };
  EXPECT_THAT(reader.printed(), ElementsAre(piece(0, 512), piece(512, 512), piece(1024, 276)));
  // After PrintDataEnd the call that was refused before is accepted.
  engine.checkCard({});
  EXPECT_TRUE(runUntil([&] { return reader.isWaitingForCard(); }));
}

}  // namespace
}  // namespace tessaro::navok

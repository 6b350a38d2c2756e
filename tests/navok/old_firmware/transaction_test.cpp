/*
 * Runs whole card sales and card checks through the engine against a simulated reader that speaks
 * the old message set. A test usually identifies the reader, gives an amount, starts the sale, and
 * lets simulated time pass. It then compares what the app was told, from heardWithin(), with the
 * messages that went to the reader, from sent(). Failure paths end in a shared check that the
 * amount did not survive into the next sale. The last suites reset the engine around the moment
 * when the reader hears a result acknowledged.
 */
#include "tessaro/platform/device/device.h"
#include "tests/navok/engine/whole_reset.h"
#include "tests/navok/old_firmware/fixture.h"

namespace tessaro::navok {
namespace {

// The first three characters are the message ID and a space. The fallback test cuts them off with
// substr(3) to find the same amount bytes inside the longer 87 message.
const std::string kAmount = "04 000000001234000000000000084004";
// Holds the same bytes that ReportsRepeatedMessagesOnce feeds to format61(), so change the two
// together or the repeats there are no longer repeats.
const std::string kOnlineRequest = "RequestOnlineProcess 9F2701809F3602002A";
const std::string kApproval = "12 8A023030";
const std::string kBatch = "ReturnBatchData 9F270140";
const std::string kApproved = "ReturnTransactionResult 0 {}";

class OldTransactionTest : public OldReaderTest {
 protected:
  // Registers the answer as a reaction, so it has to be called before the sale gets as far as
  // RequestOnlineProcess. The data is what kApproval expects to see sent under ID 12.
  void approveOnline() {
    app->reactions["RequestOnlineProcess"] = [this] { api.sendOnlineProcessResult("8A023030"); };
  }

  // The amount is stored before the start, which is why sales begun this way never show
  // RequestSetAmount to the app.
  void startSale() {
    identify();
    presetAmount();
    api.startEmv(0);
  }

  // Proves that no amount was left over: it starts a sale without giving one, and the first thing
  // heard must be the request for it. heal() comes first because callers may have left the reader
  // silent or scripted. Cancelling ends the sale with result 3, so the check can be repeated
  // inside a loop.
  void expectNextSaleToAskForAmount() {
    heal();
    api.startEmv(0);
    EXPECT_THAT(heardWithin(3s), ElementsAre("RequestSetAmount"));
    api.cancelSetAmount();
    EXPECT_THAT(heardWithin(2s), ElementsAre("ReturnTransactionResult 3 {}"));
  }
};

// The parameter is the bit rate of the reader's signal.
class OldChipSaleTest : public OldTransactionTest, public ::testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(BitRates, OldChipSaleTest, ::testing::Values(7350, 4000));

TEST_P(OldChipSaleTest, UsesAnAmountGivenBeforeIdentificationOnce) {
  reader.configure([](auto& settings) {
    settings.signal.bitRate = GetParam();
    settings.applications = {"VISA CREDIT", "VISA DEBIT"};
  });
  approveOnline();
  // With two applications on offer, 2 is out of range and gives the error without any message to
  // the reader. The choice stays open, so 1 is then accepted and goes out as 06 02, counted from
  // one.
  app->reactions["RequestSelectApplication"] = [this] {
    api.selectApplication(2);
    api.selectApplication(1);
  };
  // identify() is deliberately not called here: the amount has to outlive the identification that
  // the start sets off, seen below as the leading 50 message.
  presetAmount();
  api.startEmv(0);

  EXPECT_THAT(heardWithin(10s),
              ElementsAre("RequestSelectApplication [VISA CREDIT, VISA DEBIT]",
                          "Error 2 ErrorType_InvalidInput_InputValueOutOfRange", kOnlineRequest, kBatch, kApproved));
  EXPECT_THAT(sent(), ElementsAre("50 1003E8", "86 1000", kAmount, "06 02", kApproval));
  EXPECT_TRUE(isIdle());
  expectNextSaleToAskForAmount();
}

TEST_F(OldTransactionTest, AsksForTheAmountAndReversesWithoutAGateway) {
  // The amount is given only when asked for, so the request must reach the app, and the start
  // still continues with the same 04 message as a preset amount. The argument of startEmv shows in
  // the start message: 1 gives 86 1001 where 0 gives 86 1000.
  app->reactions["RequestSetAmount"] = [this] { presetAmount(); };
  app->reactions["RequestOnlineProcess"] = [this] { api.sendOnlineProcessResult(""); };
  identify();
  api.startEmv(1);

  EXPECT_THAT(heardWithin(8s), ElementsAre("RequestSetAmount", kOnlineRequest, "ReturnReversalData 9F270100",
                                           "ReturnTransactionResult 2 {}"));
  EXPECT_THAT(sent(), ElementsAre("86 1001", kAmount, "12 "));
}

TEST_F(OldTransactionTest, FallsBackToThePlainStartAndAnswersForTheApplication) {
  reader.configure([](auto& settings) { settings.knowsCombinedStart = false; });
  identify();
  presetAmount();
  // The time goes out as one byte per pair of decimal digits: 14 12 31 23 59 59 becomes 0E 0C 1F
  // 17 3B 3B.
  api.startEmv(1, "141231235959");

  EXPECT_THAT(heardWithin(6s), ElementsAre(kOnlineRequest));
  // The combined start carries mode, time and amount in one 87 message. This reader does not know
  // it, so the engine starts again with 86 and hands over the amount, the time and 0C 00 one by
  // one, without asking the app for any of them.
  EXPECT_THAT(sent(), ElementsAre(::testing::StartsWith("87 10010E0C1F173B3B01" + kAmount.substr(3)), "86 1001",
                                  kAmount, "80 0E0C1F173B3B", "0C 00"));

  // The stored time is good for one request.
  reader.send({0x81, {}});
  EXPECT_THAT(heardWithin(1s), ElementsAre("RequestTerminalTime"));
}

TEST_F(OldTransactionTest, ReportsRepeatedMessagesOnce) {
  reader.configure([](auto& settings) {
    settings.asksForConfirmation = true;
    // Losing these acknowledgements makes the reader repeat its own messages too, on top of the
    // repeats sent by hand below.
    settings.losesAcknowledgementOf = {0x25, 0x0F, 0x15};
  });
  // The payload must equal that of kOnlineRequest, so that the engine sees a repetition and not a
  // new request.
  const Bytes request = NavokOldReader::format61(hex("9F2701809F3602002A"));
  startSale();
  EXPECT_THAT(heardWithin(5s), ElementsAre("RequestFinalConfirm"));
  api.sendFinalConfirmResult(true);
  EXPECT_THAT(heardWithin(4s), ElementsAre(kOnlineRequest));
  // Discards what was sent so far, so that the next check sees only what the repeat provokes.
  sent();

  // While the gateway is still being asked.
  reader.sendInPieces(0x0F, request, 2);
  EXPECT_THAT(heardWithin(2s), IsEmpty());
  EXPECT_THAT(sent(), IsEmpty());

  // The reader loses the result twice: it asks again in full, and then with its last piece alone.
  answerWith({});
  // This call sends the first of the three approvals. The full repeat brings the second, and the
  // lone last piece, number 2 of 2, the third. The app hears no further RequestOnlineProcess.
  api.sendOnlineProcessResult("8A023030");
  runFor(1s);
  reader.sendInPieces(0x0F, request, 2);
  runFor(2s);
  // The reader has to react again before the last repeat, otherwise the sale would never reach its
  // batch data and result.
  heal();
  reader.send({0x0F, hex("0202 2A")});

  EXPECT_THAT(heardWithin(6s), ElementsAre(kBatch, kApproved));
  EXPECT_THAT(sent(), ElementsAre(kApproval, kApproval, kApproval));
}

TEST_F(OldTransactionTest, RefusedPinDoesNotHideTheResult) {
  reader.configure([](auto& settings) { settings.asksForPin = true; });
  startSale();
  EXPECT_THAT(heardWithin(3s), ElementsAre("RequestPinEntry"));
  // This entry is refused with an error, yet the sale must stay open for the result that the
  // reader sends next.
  api.sendPinEntryResult("12");
  reader.send({0x11, {0x01}});
  EXPECT_THAT(heardWithin(2s), ElementsAre(::testing::StartsWith("Error "), "ReturnTransactionResult 1 {}"));
}

TEST_F(OldTransactionTest, SilentReaderIsTriedSevenTimesAndTheAmountIsForgotten) {
  // Identification needs a reader that answers, so silence is switched on only afterwards.
  identify();
  reader.configure([](auto& settings) { settings.isSilent = true; });
  // heard() keeps growing over the test, so the bursts of the identification are counted here and
  // skipped when the rates are compared.
  const std::size_t before = reader.heard().size();
  presetAmount();
  api.startEmv(0);

  EXPECT_THAT(heardWithin(8s), ElementsAre(kNoResponse));
  std::vector<int> rates;
  for (const auto& burst : reader.heard()) rates.push_back(burst.bitRate);
  // The first try goes out at 11025 and the six repeats at 3000, which makes the seven copies of
  // 86 1000 checked below.
  EXPECT_THAT(std::span(rates).subspan(before), ElementsAre(11025, 3000, 3000, 3000, 3000, 3000, 3000));
  EXPECT_EQ(sent(), Lines(7, "86 1000"));
  expectNextSaleToAskForAmount();
  // These come from the follow-up sale: its start, and the cancelled amount as 04 F4.
  EXPECT_THAT(sent(), ElementsAre("86 1000", "04 F4"));
}

TEST_F(OldTransactionTest, EachFaultGivesOneErrorAndNoApproval) {
  // The frames are what the reader answers to the start of the sale, and the error is the single
  // line the app may hear.
  struct Case {
    std::vector<Frame> frames;
    std::string error;
  };
  // Added behind two of the faults to show that a good result arriving after an error is no longer
  // reported.
  const Frame approval{0x11, {0x00}};
  // Payloads sent in pieces begin with the number of pieces and the position of this one. 0301 and
  // 0302 lack the third piece, a second 0302 does not stand in for it, and 0301 with 0303 lacks
  // the middle. Such a set is never completed, so it ends as no response.
  const std::vector<Case> cases{
      {{{0x07, hex("0301")}, {0x07, hex("0302 41")}}, kNoResponse},
      {{{0x07, hex("0301")}, {0x07, hex("0302 41")}, {0x07, hex("0302 41")}}, kNoResponse},
      {{{0x07, hex("03")}}, kLengthError + "1"},
      {{{0x15, hex("0301 AA")}, {0x15, hex("0303 CC")}}, kNoResponse},
      {{{0x11, {}}}, kLengthError + "11"},
      {{{0x15, {}}, approval}, kLengthError + "15"},
      {{{0x11, {14}}}, "Error 0 ErrorType_InvalidInput"},
      {{{0x11, {15}}}, "Error 8 ErrorType_Unknown - Unknown transaction result (0F)"},
      {{{0x04, {}}, approval}, "Error 7 ErrorType_CommError: ERCD_ELS"},
      {{{0x79, hex("0101 0002 9000 00")}}, kLengthError + "7"},
      {{{0x10, {}}}, "Error 12 ErrorType_CommandNotAvailable - API do not recognize this command (DarEzude0)"},
  };
  identify();
  // The reader is identified once for the whole table. Each round needs its own amount, because
  // the fault before it made the engine forget the last one, and the closing check heals the
  // reader for the next script.
  for (const Case& fault : cases) {
    SCOPED_TRACE(fault.error);
    answerWith(fault.frames);
    presetAmount();
    api.startEmv(0);
    EXPECT_THAT(heardWithin(6s), ElementsAre(fault.error));
    EXPECT_TRUE(isIdle());
    expectNextSaleToAskForAmount();
  }
}

TEST_F(OldTransactionTest, PassesOnDisplayRequestsAndDamagedRecordsButNothingStale) {
  identify();
  // Two equal display texts are two requests, so both are passed on, and the 1B frame gives no
  // line. The last 15 frame is too short for a piece header and must show up as empty batch data,
  // not as a second ABCD.
  answerWith({{0x21, {27}},
              {0x21, {27}},
              {0x21, {8}},
              {0x21, {}},
              {0x23, {}},
              {0x45, hex("9F61")},
              {0x1B, hex("0101 AA")},
              {0x19, hex("0101 FF6100020A0B00")},
              {0x15, hex("0101 ABCD")},
              {0x15, hex("01")}});
  api.startEmv(0);
  EXPECT_THAT(heardWithin(5s), ElementsAre("RequestDisplayText 27", "RequestDisplayText 27", "RequestClearDisplay",
                                           "RequestVerifyID 9F61", "ReturnReversalData Invalid FID 61 checksum",
                                           "ReturnBatchData ABCD", "ReturnBatchData "));
}

TEST_F(OldTransactionTest, ResetStopsTheResendsAndForgetsTheAmount) {
  identify();
  reader.configure([](auto& settings) { settings.isSilent = true; });
  presetAmount();
  api.startEmv(0);
  // Long enough for the first try to go out and too short for a repeat, so exactly one start is
  // seen.
  runFor(400ms);
  api.resetDarEzudeController();

  // The silent reader test gets its error within the same eight seconds, so hearing nothing here
  // shows that the reset ended the attempt.
  EXPECT_THAT(heardWithin(8s), IsEmpty());
  EXPECT_THAT(sent(), ElementsAre("86 1000"));
  expectNextSaleToAskForAmount();
}

TEST_F(OldTransactionTest, StoppingAudioInMidTransactionForgetsTheAmount) {
  identify();
  // The reader stops answering, which keeps the sale open until the audio is stopped.
  answerWith({});
  presetAmount();
  api.startEmv(0);
  runFor(1s);
  api.stopAudio();
  runFor(1s);
  ASSERT_TRUE(api.startAudio());
  // Discards whatever the restart reports, because the check that follows compares exact lists.
  heardWithin(2s);

  expectNextSaleToAskForAmount();
}

TEST_F(OldTransactionTest, GoingToTheBackgroundEndsATransactionAfterTenSeconds) {
  // No online answer is registered, so the sale is still waiting when the app leaves the
  // foreground.
  startSale();
  EXPECT_THAT(heardWithin(3s), ElementsAre(kOnlineRequest));
  platform::setApplicationState(platform::ApplicationState::background);
  // Nine quiet seconds and then an error within the next two place the timeout around the tenth
  // second.
  EXPECT_THAT(heardWithin(9s), IsEmpty());
  EXPECT_THAT(heardWithin(2s), ElementsAre("Error 14 ErrorType_AudioBackgroundTimeout"));
  EXPECT_EQ(api.getDarEzudeControllerState(), DarEzudeControllerState::commLinkUninitialized);
}

/// Sees which acknowledgements the reader has heard.
class AcknowledgementWatch : public OldTransactionTest {
 protected:
  /// Among what it heard from that burst on.
  bool hasHeardAcknowledgementOf(std::uint8_t id, std::size_t since = 0) const {
    // The start is capped at the number of bursts, so a position past the end searches nothing. An
    // acknowledgement is a readable frame with ID F1 whose first data byte is the ID being
    // acknowledged.
    const auto heard = reader.heard();
    return std::any_of(heard.begin() + static_cast<std::ptrdiff_t>(std::min(since, heard.size())), heard.end(),
                       [id](const sim::NavokBurst& burst) {
                         const auto frame = sim::navok_wire::parseOneByteId(burst.frame);
                         return frame && frame->id == 0xF1 && !frame->data.empty() && frame->data.front() == id;
                       });
  }
};

// The first parameter chooses a sale or a card check, the second the way of resetting.
class OldResetAfterAcknowledgement : public AcknowledgementWatch,
                                     public ::testing::WithParamInterface<std::tuple<bool, WholeReset>> {};

std::string nameOfCase(const ::testing::TestParamInfo<OldResetAfterAcknowledgement::ParamType>& info) {
  const auto& [isSale, how] = info.param;
  return fmt::format("{}Then{}", isSale ? "TransactionResult" : "CardCheck", nameOf(how));
}

// Resets at the very moment the reader knows its result has arrived. The reader will not send it
// again, so the engine must still report it, once, and ahead of the lines that the reset itself
// produces.
TEST_P(OldResetAfterAcknowledgement, DeliversTheResultFirstAndOnce) {
  const auto& [isSale, how] = GetParam();
  // ID of the message that carries the awaited result: 7B for a card check, 11 for a sale.
  std::uint8_t result = 0x7B;
  Lines expected{"ReturnCheckCardResult 1 {}"};
  if (isSale) {
    approveOnline();
    startSale();
    result = 0x11;
    expected = {kApproved};
  } else {
    identify();
    api.checkCard();
    reader.insert();
  }
  ASSERT_TRUE(runUntil([&] { return hasHeardAcknowledgementOf(result); }));
  // Drops the lines heard before the acknowledgement, such as batch data. The result must not be
  // among them, since it is expected afterwards.
  app->take();
  for (std::string& line : resetWhole(how, reader, api)) expected.push_back(std::move(line));
  EXPECT_EQ(heardWithin(5s), expected);
}

INSTANTIATE_TEST_SUITE_P(OldFirmware, OldResetAfterAcknowledgement,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kWholeResets)), nameOfCase);

class OldResetAtAnyMoment : public AcknowledgementWatch, public ::testing::WithParamInterface<WholeReset> {};

// At whatever moment of a card check the engine is reset, its result is reported at most once, and surely when the
// reader had been told before the reset that the result had arrived.
TEST_P(OldResetAtAnyMoment, NeverLosesAResultTheReaderWasToldOf) {
  identify();
  // The card stays in, so the reader answers each card check at once.
  reader.insert();
  // Steps through 181 moments, from 0 to 900 ms, each with a fresh card check.
  for (auto wait = 0ms; wait <= 900ms; wait += 5ms) {
    SCOPED_TRACE(fmt::format("reset {} ms after the card check", wait.count()));
    // Earlier rounds left acknowledgements of the same ID behind, so only bursts from here on may
    // count for this round.
    const std::size_t heardBefore = reader.heard().size();
    api.checkCard();
    runFor(wait);
    // Has to be read before the reset, since it decides whether the result must appear or merely
    // may.
    const bool wasAcknowledged = hasHeardAcknowledgementOf(0x7B, heardBefore);
    expectResetToKeepResult(GetParam(), reader, api, *app, "ReturnCheckCardResult 1 {}", wasAcknowledged);
    // Plugging in again and restarting the audio brings the engine back after the reset. The two
    // seconds and the take() keep leftovers out of the next round.
    reader.unplug();
    reader.plug();
    ASSERT_TRUE(api.startAudio());
    runFor(2s);
    app->take();
  }
}

INSTANTIATE_TEST_SUITE_P(OldFirmware, OldResetAtAnyMoment, ::testing::ValuesIn(kWholeResets),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace tessaro::navok

// However a chip sale goes wrong, on either reader, the ledger and the client agree.

#include "fixture.h"
#include "sim/melvo/reader.h"
#include "sim/navok/reader.h"

namespace tessaro::corvaflint {
namespace {

// The test parameter. The second model is the same reader as the first, but its simulator also
// sends data after the result.
enum class Model { eclipse, eclipseWithLateData, bluetooth };

// Runs each test once per model. The helpers hide which reader is in use, and the two `expect`
// helpers state the allowed endings: one open, confirmed charge that the client knows of, or a
// voided charge followed by a sale that works.
class ChipFaults : public ReaderTest, public testing::WithParamInterface<Model> {
 protected:
  ChipFaults() {
    eclipse.configure([](auto& settings) { settings.sendsDataAfterResult = GetParam() == Model::eclipseWithLateData; });
    open(isBluetooth() ? ReaderCode::melvo010 : ReaderCode::none);
    plugIn();
  }
  // The simulators are members of this class and go before the base's `reader`, so the reader has
  // to be closed here.
  ~ChipFaults() override { close(); }

  static bool isBluetooth() { return GetParam() == Model::bluetooth; }

  void plugIn() {
    // Connections are only ever counted up, so a test that plugs in again must wait for one more
    // than before.
    const int before = client->connections;
    if (isBluetooth()) {
      melvo.plugIn();
      reader->connectBluetoothReader();
    } else {
      eclipse.plug();
    }
    ASSERT_TRUE(runUntil([&] { return client->connections > before; }));
  }
  void unplug() { isBluetooth() ? melvo.unplug() : eclipse.unplug(); }
  void removeCard() { isBluetooth() ? melvo.removeCard() : eclipse.removeCard(); }

  void dip(bool cardDeclines = false) {
    beginSale();
    // Set on each dip, so a sale that follows a declined one gets a card that accepts.
    eclipse.configure([&](auto& settings) { settings.cardDeclines = cardDeclines; });
    isBluetooth() ? melvo.insertCard({.overrulesApproval = cardDeclines}) : eclipse.insert();
  }
  // Stops the sale with the reply to `action` held back at the gateway, so a test can interfere
  // while that request is open.
  void dipAndHold(std::string action) {
    // Has to be armed before the dip, which sets the requests off.
    gateway.https().failNext(sim::HttpsFault::holdReply, Gateway::action(std::move(action)));
    dip();
    ASSERT_TRUE(runUntil([&] { return gateway.https().heldCount() == 1; }));
    runFor(5s);
  }
  void releaseReply() {
    runFor(5s);
    gateway.https().release();
    runFor(5s);
  }
  // The outcome must wait for the card: none may be reported while it is still inserted, even
  // seconds after the prompt.
  void takeCardWhenAsked() {
    ASSERT_TRUE(hears(Message::removeCard));
    runFor(5s);
    EXPECT_THAT(client->outcomes, IsEmpty());
    removeCard();
    runFor(8s);
  }

  // Compares both sides: the one charge still open at the gateway must carry the token that the
  // client was given. `voids` counts from the start of the test, so it is 1 after an earlier sale
  // was reversed.
  void expectOneApproval(std::size_t voids = 0) {
    ASSERT_THAT(client->outcomes, SizeIs(1));
    EXPECT_EQ(client->outcomes[0].error, std::nullopt);
    EXPECT_EQ(client->outcomes[0].followedBy, Message::approved);
    ASSERT_THAT(gateway.openCharges(), SizeIs(1));
    EXPECT_EQ(client->outcomes[0].charge.value().token, gateway.openCharges()[0].token);
    EXPECT_TRUE(gateway.openCharges()[0].isConfirmed);
    EXPECT_EQ(count("void"), voids);
  }
  void expectOneVoidThenAGoodSale(const std::vector<int>& errorCodes) {
    std::vector<int> codes;
    // Takes the outcomes out of the client, so that the closing `expectOneApproval` finds only
    // those of the new sale.
    for (const auto& outcome : std::exchange(client->outcomes, {})) {
      codes.push_back(outcome.error.value_or(Error{}).code);
      EXPECT_EQ(outcome.followedBy, codes.back() == kCancelled.code ? Message::cancelled : Message::declined);
    }
    EXPECT_EQ(codes, errorCodes);
    EXPECT_EQ(count("void"), 1U);
    EXPECT_THAT(gateway.openCharges(), IsEmpty());
    // A second sale shows that the failure left neither the reader nor the session stuck.
    dip();
    takeCardWhenAsked();
    expectOneApproval(1);
  }
  /// The Bluetooth reader raises no result for a cancel.
  static std::vector<int> afterCancel() { return isBluetooth() ? std::vector<int>{} : std::vector{900}; }

  // Declared before the reader that is built on it, and so destroyed after it.
  sim::AudioJack jack;
  sim::NavokReader eclipse{jack};
  sim::MelvoReader melvo;
};

TEST_P(ChipFaults, CardDeclinesWhatTheGatewayApproved) {
  dip(true);
  takeCardWhenAsked();
  // The reversal data stays out of the log.
  EXPECT_THAT(console.text(), Not(HasSubstr("9F2701009F3602002A")));
  expectOneVoidThenAGoodSale({400});
}

TEST_P(ChipFaults, ReaderFailsWithTheGatewaysAnswer) {
  // The command whose handling the Eclipse simulator is made to intercept. Both simulators are
  // prepared, but only the one plugged in takes part.
  constexpr std::uint16_t kOnlineResult = 0x8218;
  eclipse.configure([](auto& settings) {
    settings.intercept = [](const sim::navok_wire::Api& command) { return command.id == kOnlineResult; };
  });
  melvo.answerNext(sim::mpi::kContinueTransaction, {.status = sim::mpi::kNotAllowedNow});
  dip();
  ASSERT_TRUE(hears(Message::removeCard));
  runFor(5s);
  // The interception lasts until it is removed and would spoil the good sale at the end.
  eclipse.configure([](auto& settings) { settings.intercept = nullptr; });
  removeCard();
  runFor(8s);
  ASSERT_THAT(client->outcomes, SizeIs(1));
  const int code = client->outcomes[0].error.value().code;
  // The reader's own error on the Eclipse.
  EXPECT_TRUE(isBluetooth() ? code == 400 : code >= 480 && code < 500) << code;
  // The Eclipse may report any code from 480 to 499, so the one received is passed on as the
  // expected one.
  expectOneVoidThenAGoodSale({code});
}

TEST_P(ChipFaults, ConfirmationFails) {
  // The charge itself has been approved by now, so a failed confirmation must lead to a void.
  gateway.https().answerNext(sim::errorPage(500), Gateway::action("confirmation"));
  dip();
  takeCardWhenAsked();
  expectOneVoidThenAGoodSale({400});
}

TEST_P(ChipFaults, CardIsPulledWhileTheGatewayDecides) {
  dipAndHold("charges");
  removeCard();
  releaseReply();
  expectOneVoidThenAGoodSale({400});
}

TEST_P(ChipFaults, ReaderIsPulledWhileTheGatewayDecides) {
  dipAndHold("charges");
  unplug();
  removeCard();
  releaseReply();
  // The sale that follows needs a connected reader.
  plugIn();
  expectOneVoidThenAGoodSale({400});
}

TEST_P(ChipFaults, CancelWhileTheGatewayDecides) {
  dipAndHold("charges");
  reader->cancelTransaction();
  releaseReply();
  removeCard();
  runFor(8s);
  // A charge whose sale was cancelled before its approval came must be voided without ever being
  // confirmed.
  EXPECT_EQ(count("confirmation"), 0U);
  expectOneVoidThenAGoodSale(afterCancel());
}

// Here a cancel wins over the open confirmation, although its reply is good. Pulling the card or
// the reader at the same point does not, as the last two tests show.
TEST_P(ChipFaults, CancelWhileTheConfirmationIsOpen) {
  dipAndHold("confirmation");
  reader->cancelTransaction();
  releaseReply();
  removeCard();
  runFor(8s);
  expectOneVoidThenAGoodSale(afterCancel());
}

TEST_P(ChipFaults, ALateReplyDoesNotReachTheNextSale) {
  dipAndHold("charges");
  removeCard();
  runFor(8s);
  client->outcomes.clear();
  dip();
  // The second request must be out before the first reply is released, or the late reply would not
  // meet a sale in progress.
  ASSERT_TRUE(runUntil([&] { return count("charges") == 2; }));
  gateway.https().release();
  takeCardWhenAsked();
  expectOneApproval(1);
  // The one void belongs to the first sale. The token proves that the late approval was not taken
  // for the second.
  EXPECT_EQ(gateway.openCharges().at(0).token, "ch_2");
}

TEST_P(ChipFaults, ARefusedCardIsNotCharged) {
  // Makes the client answer the card with a refusal, which must end the sale before a charge is
  // requested.
  client->acceptsCards = false;
  dip();
  takeCardWhenAsked();
  ASSERT_THAT(client->outcomes, SizeIs(1));
  EXPECT_EQ(client->outcomes[0].error.value().code, 900);
  EXPECT_EQ(count("charges"), 0U);
}

TEST_P(ChipFaults, AnApprovalSurvivesACancelAndASecondAcceptance) {
  dip();
  ASSERT_TRUE(hears(Message::removeCard));
  runFor(5s);
  // The sale is already approved and only waits for the card, so neither call may charge again or
  // void it.
  reader->emvProcessTransaction(true);
  reader->cancelTransaction();
  takeCardWhenAsked();
  expectOneApproval();
}

TEST_P(ChipFaults, AnApprovalIsReportedWhenTheReaderGoesOrTheNextSaleBegins) {
  dip();
  ASSERT_TRUE(hears(Message::removeCard));
  runFor(5s);
  unplug();
  runFor(5s);
  expectOneApproval();

  // The second half leaves the card in and connected; starting a swipe is what brings the approval
  // out.
  plugIn();
  dip();
  ASSERT_TRUE(hears(Message::removeCard));
  runFor(5s);
  reader->beginSwipe();
  // No simulated time passes after `beginSwipe`, so the outcome must arrive within that call. The
  // first sale's outcome is still in the list, hence two.
  ASSERT_THAT(client->outcomes, SizeIs(2));
  EXPECT_EQ(client->outcomes[1].error, std::nullopt);
}

TEST_P(ChipFaults, AReconnectionLeavesTheDecisionToTheOpenConfirmation) {
  dipAndHold("confirmation");
  unplug();
  removeCard();
  runFor(5s);
  plugIn();
  runFor(5s);
  // Neither the loss of the reader nor its return may settle the sale: the gateway may already
  // have confirmed the charge, and only its reply tells.
  EXPECT_THAT(client->outcomes, IsEmpty());
  releaseReply();
  expectOneApproval();
}

TEST_P(ChipFaults, ARemovalLeavesTheDecisionToTheOpenConfirmation) {
  dipAndHold("confirmation");
  removeCard();
  runFor(8s);
  // The card is gone, but reporting a failure now could contradict a confirmation that succeeds.
  EXPECT_THAT(client->outcomes, IsEmpty());
  releaseReply();
  expectOneApproval();
}

INSTANTIATE_TEST_SUITE_P(Readers, ChipFaults,
                         testing::Values(Model::eclipse, Model::eclipseWithLateData, Model::bluetooth));

}  // namespace
}  // namespace tessaro::corvaflint

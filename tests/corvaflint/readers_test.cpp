/*
 * Runs the reader code against simulated hardware, first on the audio jack and then over
 * Bluetooth, with a simulated gateway behind it. A test plugs in a reader, opens the session,
 * starts a swipe or a sale, plays the card's part and lets simulated time pass; the client then
 * holds the messages, swipes, outcomes and errors it was told of. The client's lists grow through
 * a test, so repeated steps must empty them first or count on from what is there.
 */
#include "fixture.h"
#include "sim/kit/oracle.h"
#include "sim/melvo/reader.h"
#include "sim/navok/reader.h"
#include "sim/swiper/reader.h"
#include "sim/uvomag/reader.h"
#include "tessaro/corvaflint/readers/bluetooth_reader.h"
#include "tessaro/navok/api/dar_ezude_controller.h"

namespace tessaro::corvaflint {
namespace {

namespace mpi = sim::mpi;

class Jack : public ReaderTest {
 protected:
  // Closes the session while jack and eclipse still exist: members are destroyed after this body
  // has run, and the base class after them.
  ~Jack() override { close(); }

  // The reader is plugged in before the session opens, with no particular model expected.
  void connectEclipse() {
    eclipse.plug();
    open(ReaderCode::none);
    ASSERT_TRUE(runUntil([&] { return client->connections == 1; }));
  }
  // The first code is what the application expects when it opens, the second what detection must
  // arrive at.
  void connect(sim::JackPeer& peer, ReaderCode expected, ReaderCode found) {
    jack.plug(peer);
    open(expected);
    ASSERT_TRUE(runUntil([&] { return client->connections == 1; }));
    EXPECT_EQ(reader->connectedReader(), found);
  }
  /// What the next swipe gives, once `play` has played it.
  Client::Swipe swipeWith(const std::function<void()>& play) {
    // The reader is given two seconds to start listening before the card is played. A play that
    // does nothing is allowed and leads to the timeout error, which has to come within the three
    // simulated minutes. The exchange empties the list, so the next call waits for its own swipe.
    reader->beginSwipe();
    runFor(2s);
    play();
    EXPECT_TRUE(runUntil([&] { return !client->swipes.empty(); }, 3min));
    return std::exchange(client->swipes, {}).at(0);
  }
  static std::optional<int> codeOf(const Client::Swipe& swipe) {
    return swipe.error ? std::optional(swipe.error->code) : std::nullopt;
  }
  // Plugs in something that never answers. The number of probes shows how far the detection went
  // before it gave up.
  void expectNothingFound(ReaderCode expected, int probes) {
    jack.plug();
    open(expected);
    ASSERT_TRUE(runUntil([&] { return client->wasNotDetected; }, 3min));
    EXPECT_EQ(client->errors.at(0).code, 303);
    EXPECT_EQ(client->probes, probes);
  }

  sim::AudioJack jack;
  // Built from jack, so it must stay declared after it.
  sim::NavokReader eclipse{jack};
};

TEST_F(Jack, ASilentPlugEndsInNotDetected) {
  expectNothingFound(ReaderCode::none, 1 + 2 + 12);
  // With no reader found a sale is refused on the spot, while a swipe is accepted and fails later
  // through the client.
  EXPECT_EQ(reader->beginEMVTransactionWithAmount(Decimal(1), {}).error().code, 477);
  reader->beginSwipe();
  settle();
  EXPECT_EQ(client->swipes.at(0).error.value().code, 303);
}

// With a shuttle expected, 3 probes are made instead of 15.
TEST_F(Jack, ExpectingAShuttleShortensTheProbe) { expectNothingFound(ReaderCode::shuttle, 1 + 2); }

TEST_F(Jack, AnElementTurnsEachSwipeIntoACardOrAnError) {
  sim::SwiperReader element{jack};
  connect(element, ReaderCode::none, ReaderCode::element);
  Bytes badCrc = sim::SwiperCard{}.package();
  // Inverting the last byte spoils the checksum and leaves the rest of the package as it was.
  badCrc.back() ^= 0xFF;
  const std::vector<std::pair<Bytes, std::optional<int>>> swipes{
      {sim::SwiperCard{}.package(), std::nullopt}, {badCrc, 482}, {sim::hex("38 00"), 481}};
  // One connection serves all swipes, so a failed one must not keep the next from working.
  for (const auto& [package, code] : swipes) {
    const Client::Swipe swipe = swipeWith([&] { element.swipe(package); });
    EXPECT_EQ(codeOf(swipe), code);
    if (swipe.card) {
      EXPECT_THAT(swipe.card->encryptedDataToString(), testing::StartsWith(fmt::format("14{}", sim::kSwiperKsn)));
      EXPECT_EQ(std::tie(swipe.card->expirationYear, swipe.card->expirationMonth), std::tuple("29", "12"));
    }
  }
  EXPECT_EQ(codeOf(swipeWith([] {})), 485);
}

TEST_F(Jack, AShuttleTurnsEachSwipeIntoACardOrAnError) {
  sim::UvoMagReader shuttle{jack};
  connect(shuttle, ReaderCode::shuttle, ReaderCode::shuttle);
  // The name, and the expiry as year and month.
  const std::vector<std::tuple<std::string_view, std::optional<int>, std::string>> swipes{
      {"%*5105********5100^SMITH/JANE/MS^2703***?", std::nullopt, "SMITH JANE MS 27 03"},
      {"%*5105********5100^SMITH^27^", std::nullopt, "SMITH 00 00"},
      {"%*5105*5100^SMITH^2703", 489, ""}};
  for (const auto& [data, code, card] : swipes) {
    const Client::Swipe swipe = swipeWith([&] { shuttle.swipe(sim::UvoMagReader::cardBlock(asBytes(data))); });
    EXPECT_EQ(codeOf(swipe), code) << data;
    if (swipe.card) {
      EXPECT_EQ(fmt::format("{} {} {}", swipe.card->name.value_or(""), swipe.card->expirationYear.value_or(""),
                            swipe.card->expirationMonth.value_or("")),
                card);
      EXPECT_EQ(swipe.card->cardType, CFTCardType::masterCard);
    }
  }
  EXPECT_EQ(codeOf(swipeWith([] {})), 485);
}

TEST_F(Jack, WithoutTheMicrophoneNothingStarts) {
  jack.setRecordPermission(platform::RecordPermission::denied);
  open(ReaderCode::none);
  EXPECT_TRUE(hears(Message::noAudioPermission));
  EXPECT_EQ(reader->beginEMVTransactionWithAmount(Decimal(1), {}).error().code, 478);
}

TEST_F(Jack, AChipCardMayBeSwipedOnlyAfterThreeBadDips) {
  connectEclipse();
  beginSale();
  // A swipe before any dip is turned down with a request for the chip.
  eclipse.swipe();
  ASSERT_TRUE(hears(Message::useChip));
  for (const Message prompt : {Message::dipAgain, Message::dipAgain, Message::useSwipe}) {
    // The list is emptied first, because dipAgain is expected twice and the old message would
    // satisfy the second wait.
    client->messages.clear();
    eclipse.insert({.hasReadableChip = false});
    ASSERT_TRUE(hears(prompt));
    eclipse.removeCard();
    runFor(5s);
  }
  eclipse.swipe();
  runFor(5s);
  ASSERT_THAT(client->swipes, SizeIs(1));
  EXPECT_TRUE(client->swipes[0].card->isFallback);

  eclipse.unplug();
  // The sale already ended with the swipe, so the unplug may only reach the log, not the client as
  // a second result.
  runFor(5s);
  EXPECT_THAT(client->swipes, SizeIs(1));
  EXPECT_THAT(client->outcomes, IsEmpty());
  EXPECT_THAT(console.text(), HasSubstr("audioJackReaderIsDisconnected] Call to readerIsDisconnected UNHANDLED"));
}

TEST_F(Jack, ASaleThatWaitsForItsCardHearsOfAnUnplug) {
  connectEclipse();
  beginSale();
  runFor(3s);
  eclipse.unplug();
  runFor(5s);
  // The loss of the reader is reported as a failed swipe, not as the outcome of a sale.
  ASSERT_THAT(client->swipes, SizeIs(1));
  EXPECT_EQ(client->swipes[0].error.value().code, 303);
}

TEST_F(Jack, ADeadLinkEndsTheSaleOnce) {
  connectEclipse();
  runFor(3s);
  // Stops the link behind the session's back, so the sale starts on a reader that seems connected.
  // The failure must be reported once, however many parts notice it.
  navok::DarEzudeController::sharedController().stopAudio();
  beginSale();
  runFor(3s);
  ASSERT_THAT(client->outcomes, SizeIs(1));
  EXPECT_EQ(client->outcomes[0].error.value().code, 490);
  EXPECT_EQ(std::ranges::count(client->messages, Message::removeCard), 1);
}

class Bluetooth : public ReaderTest {
 protected:
  // The gateway runs an hour ahead, so that its time can be told from the local one on the
  // reader's clock. The lead has to be set before connecting, when the clock is set.
  Bluetooth() {
    gateway.setClockLead(1h);
    melvo.plugIn();
    open(ReaderCode::melvo010);
    reader->connectBluetoothReader();
    runFor(1s);
  }

  sim::MelvoReader melvo;
};

TEST_F(Bluetooth, ConnectingSetsTheClockOrSaysThatThereIsNoReader) {
  EXPECT_EQ(client->connections, 1);
  EXPECT_EQ(melvo.clock(), "260315 160400");
  EXPECT_EQ(reader->connectedBluetoothReaderName(), "Melvo 042");

  // Without the gateway's time the clock is left alone, and the reader is connected all the same.
  gateway.https().answerNext({}, Gateway::action("super_secret_health_check.json"));
  reader->connectBluetoothReader();
  runFor(1s);
  EXPECT_EQ(client->connections, 2);
  EXPECT_THAT(melvo.commands(mpi::kSystemClock), SizeIs(1));
  EXPECT_THAT(console.text(), HasSubstr("withCompletetion:] Success: NO"));

  melvo.unplug();
  settle();
  reader->connectBluetoothReader();
  // No time passes in between: without a reader the failure is reported during the call itself.
  EXPECT_TRUE(client->wasNotDetected);
  EXPECT_EQ(client->errors.at(0).code, 478);
}

TEST_F(Bluetooth, ADipAndATapAreApprovedOnceEach) {
  beginSale();
  melvo.insertCard();
  ASSERT_TRUE(hears(Message::removeCard));
  melvo.removeCard();
  runFor(1s);
  // Half a cent is rounded, so 12.335 is charged as 12.34, the same as the first sale.
  beginSale("12.335");
  melvo.tapCard();
  runFor(5s);

  ASSERT_THAT(client->outcomes, SizeIs(2));
  for (const auto& outcome : client->outcomes) EXPECT_EQ(outcome.charge.value().amount, decimal("12.34"));
  EXPECT_EQ(client->shownCard, Value(Value::Map{{"last4", "0119"}, {"cardType", 0}, {"entryMethod", 4}}));
  const auto charges = gateway.bodies("charges");
  ASSERT_THAT(charges, SizeIs(2));
  // 9F02 is EMV's authorised amount, followed by its length of 6 bytes and 12 decimal digits in
  // cents.
  EXPECT_THAT(charges[0]["card"]["dip_data"].text().value(), HasSubstr("9F0206000000001234"));
  EXPECT_THAT(charges[1]["card"]["tap_data"].text().value(), HasSubstr("9F0206000000001234"));
  EXPECT_EQ(gateway.bodies("confirmation").at(1)["tlv"], Gateway::kApprovalTlv);
  EXPECT_EQ(melvo.displayedTexts().back(), "\n\n      Approved");

  // The card goes as its last four digits, and what the chip request does not know goes as null.
  const auto online = gateway.https().requests(Gateway::action("charges")).at(0);
  // jq gives null for an absent key too, so the counts of 14 and 9 keys are what would reveal a
  // field left out.
  EXPECT_EQ(sim::runCommand("jq -cj '[(keys|length), .amount, .currency, .customer_id, .merchant_id, .service_fee, "
                            ".encrypted_manual_entry, .fallback, .metadata, (.card|keys|length), .card.number, "
                            ".card.reader_type, .card.swipe_data]'",
                            online.body)
                .output,
            R"([14,"1234",null,null,null,null,false,false,{},9,"0119",5,null])");
}

TEST_F(Bluetooth, AContinuationWithoutTheCardsDecisionIsADecline) {
  // First an empty answer, then one whose 9F27 is 80. In EMV that value asks to go online, where
  // 40 would be the approval.
  const std::vector<sim::mpi::Reply> answers{
      {},
      {.body = sim::mpi::tlv(0xE4, sim::mpi::tlv(0x9F27, Bytes{0x80}))},
  };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    melvo.answerNext(mpi::kContinueTransaction, answers[i]);
    client->outcomes.clear();
    beginSale();
    melvo.tapCard();
    runFor(5s);
    ASSERT_THAT(client->outcomes, SizeIs(1)) << i;
    EXPECT_EQ(client->outcomes[0].error.value().code, 400);
    // The gateway had already approved the charge, so each round must add one void and leave no
    // charge open.
    EXPECT_EQ(count("void"), i + 1);
  }
  EXPECT_THAT(gateway.openCharges(), IsEmpty());
}

TEST_F(Bluetooth, ThreeBadDipsLeadToAFallbackSwipe) {
  beginSale();
  for (int dip = 0; dip < 3; ++dip) {
    runFor(1s);
    melvo.insertCard({.chipWorks = false});
    runFor(1s);
    melvo.removeCard();
  }
  melvo.swipeCard();
  runFor(1s);
  using enum CFTEMVMessage;
  // After the first two bad dips the removal brings useChip; the third leads to
  // removeCardForFallback and then useSwipe.
  EXPECT_THAT(client->messages, ElementsAre(tapDipOrSwipe, pleaseWait, dipAgain, useChip, pleaseWait, dipAgain, useChip,
                                            pleaseWait, removeCardForFallback, useSwipe));
  // The fallback mark must travel from the card into the charge request.
  client->swipes.at(0).card->chargeCardWithParameters(Value::Map{{"amount", decimal("12.34")}}, {}, {});
  runFor(1s);
  EXPECT_EQ(gateway.openCharges().at(0).request["fallback"], true);
  // In track 2 an equals sign precedes the expiry as year and month, so a match would mean that
  // track data had been logged.
  EXPECT_THAT(console.text(), Not(HasSubstr("=2812")));
}

TEST_F(Bluetooth, AResponseThatIsNotHexadecimalCountsAsNone) {
  // 8A0 has an odd number of digits and cannot be bytes. The reader is still told to continue,
  // with no data, and the approved charge is voided.
  gateway.https().answerNext({.body = R"({"token": "t", "options": {"response_tlv": "8A0"}})"},
                             Gateway::action("charges"));
  beginSale();
  melvo.tapCard();
  runFor(5s);
  EXPECT_THAT(melvo.commands(mpi::kContinueTransaction).at(0).data, IsEmpty());
  EXPECT_EQ(client->outcomes.at(0).error.value().code, 400);
  EXPECT_EQ(count("void"), 1U);
}

TEST_F(Bluetooth, AnUpdateUploadsOnlyTheFilesThatCouldBeFetched) {
  std::string software(3000, 'x');
  // The factor 7 runs through all 256 byte values, zero included, so a transfer that treats the
  // file as text would be noticed.
  for (std::size_t i = 0; i < software.size(); ++i) software[i] = static_cast<char>(i * 7);
  // The second file is never added to the gateway, so fetching it fails; the first must be
  // uploaded all the same.
  const Value::List files{gateway.addFile("mpi.tar", software), gateway.https().url("/files/gone.sig")};
  gateway.setReaderSoftware(
      Value::Map{{"os", Value::Map{{"version", "7-9"}}}, {"mpi", Value::Map{{"version", "1-42"}, {"files", files}}}});
  // The completion must not be called when an update starts; the client hears of it through
  // isUpdating.
  CFTBluetoothReader::sharedInstance().checkVersionsWithCompletion([] { ADD_FAILURE(); });
  runFor(5s);
  EXPECT_TRUE(client->isUpdating);
  EXPECT_EQ(melvo.file("mpi.tar"), toBytes(software));
  EXPECT_THAT(melvo.commands(mpi::kSelectFile), SizeIs(1));
  // The reset has to come last, after the upload is done.
  EXPECT_EQ(melvo.commands().back().code, mpi::kResetDevice);
  EXPECT_EQ(melvo.commands().back().p1, 1);
}

}  // namespace
}  // namespace tessaro::corvaflint

// Whole UlmePay sales through the facade, against the simulated reader, gateway and maker's server.
#include "sim/kit/fixture.h"
#include "sim/services/maker_server.h"
#include "sim/services/recording_delegate.h"
#include "sim/ulmepay/shop.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/facade/tessaro.h"
#include "tessaro/platform/documents/json.h"

namespace tessaro {
namespace {

using Entry = sim::CastlesReader::Entry;
using Customer = sim::CastlesReader::Customer;
using Gateway = sim::UlmepayGateway;
using sim::hex;
using testing::ElementsAre;
using testing::HasSubstr;

Value errorResult(std::string_view text) { return Value::Map{{"error", text}}; }

// Joins the simulated shop, the maker's server and a recording application. The facade is created
// in start() and not in the constructor, so that a test can first change capabilities, reader
// files or whether the reader is attached.
class UlmepayTest : public sim::SimulatedTest {
 protected:
  UlmepayTest() {
    maker.install();
    maker.setConfiguration(shop.configuration());
  }

  // The second of run time lets the facade finish its opening exchange with the reader, commands
  // F2 and FA, before a test begins a sale.
  void start() {
    facade = Tessaro::initwith(maker.token(), maker.url(), application);
    runFor(1s);
  }

  // A true return only means that the request was taken. A sale with a bad amount, or one begun
  // during an update, also returns true and reports its error through the callback.
  void begin(std::string_view amount = "1234") { ASSERT_EQ(facade->processSale(Value::Map{{"Amount", amount}}), true); }

  // Copies the arguments of one callback in the order they arrived, so an index taken before a
  // sale still points at that sale's result afterwards.
  std::vector<Value> results(std::string_view callback = "transactionSaleCompleted") const {
    std::vector<Value> all;
    for (const sim::Callback& entry : application->callbacks(callback)) all.push_back(entry.argument);
    return all;
  }

  // Presents the card before the sale begins and then requires exactly one new result. Cards wait
  // in a queue: one presented earlier and still unused is taken first. If no result came,
  // at(before) throws and the test fails.
  Value sell(Customer customer = {}, std::string_view amount = "1234") {
    const std::size_t before = results().size();
    reader.present(std::move(customer));
    begin(amount);
    runFor(2min);
    EXPECT_EQ(results().size(), before + 1);
    return results().at(before);
  }

  // Reads a field of the latest gateway entry. At least one sale must have reached the gateway,
  // because back() of an empty ledger is undefined.
  std::optional<std::string> sent(std::string_view field) const {
    return platform::formValue(gateway.ledger().back().fields, field);
  }

  /// The ledger's open approvals are those that the application was told of, and none was released twice.
  void expectBooksToAgree() const {
    std::vector<std::string> approved;
    // Error results have no Status and are skipped, so an approval that the gateway holds but the
    // application was told had failed shows up as a difference below.
    for (const Value& result : results()) {
      if (result["Status"].text() == "APPROVED") approved.push_back(*result["Reference"].text());
    }
    // The lists are compared in order, so references must also have been reported in the order the
    // gateway approved them.
    EXPECT_EQ(gateway.openApprovals(), approved);
    EXPECT_EQ(maker.reports().size(), approved.size());
    for (const auto& entry : gateway.ledger()) EXPECT_LE(std::ranges::count(entry.followUps, "void:release"), 1);
  }

  // Must stay ahead of reader and gateway: members are initialised in the order of declaration,
  // and both references are bound to parts of shop.
  sim::UlmepayShop shop;
  sim::CastlesReader& reader = shop.reader;
  Gateway& gateway = shop.ulmepay;
  sim::MakerServer maker;
  const std::shared_ptr<sim::RecordingDelegate> application = std::make_shared<sim::RecordingDelegate>();
  std::shared_ptr<Tessaro> facade;
};

TEST_F(UlmepayTest, AChipSaleRunsFromStartUpToASignedReport) {
  start();
  EXPECT_EQ(facade->getPinpadList(), std::vector<std::string>{"MP200"});
  EXPECT_EQ(gateway.server().requests().at(0).query, "terminal=mp200&middleware=ios-2.3");
  reader.present({});
  begin();
  // Commands one and two come from start-up, the third starts the sale and the fourth finishes it,
  // so this stops at the moment the finish command goes out.
  ASSERT_TRUE(runUntil([&] { return reader.commands().size() == 4; }));
  // The gateway takes 300 ms to answer, and the finish command follows two seconds after that.
  EXPECT_EQ(platform::now() - gateway.server().requests(Gateway::commandIs("cc:sale")).at(0).arrival, 300ms + 2s);
  runFor(1min);

  EXPECT_EQ(reader.commandCodes(), hex("F2 FA 6A 6B"));
  // Tag 9F02 holds the amount in six bytes, two digits to a byte, so 1234 is padded to twelve
  // digits.
  EXPECT_TRUE(startsWith(reader.commands()[2], hex("6A 9C0100 9F0206 000000001234")));
  // Each item is a tag, a length and a value: 91 with eight bytes, then 8A with two. Both come
  // from the gateway's approval.
  EXPECT_EQ(reader.commands()[3], hex("6B 9108 1122334455667788 8A02 3030"));
  const Value iccdata = platform::parseJson(sent("UMiccdata").value()).value();
  EXPECT_EQ(iccdata["9F26"], Value("0102030405060708"));
  EXPECT_EQ(iccdata["99"], Value("B10CB10C01020304FFFF9876543210E00002"));
  EXPECT_THAT(gateway.ledger().at(0).followUps, ElementsAre("adjust"));

  const Value card = R"({"ExpDate":"1228","First6":"476173","Last4":"0119","Name":"DOE/JANE","Type":"Visa"})";
  EXPECT_THAT(results(), ElementsAre(Value(Value::Map{{"AuthorizedAmount", "1234"},
                                                      {"AuthCode", "000001"},
                                                      {"Reference", "700001"},
                                                      {"Metadata", "NODATA"},
                                                      {"Voided", "NOTVoided"},
                                                      {"Refunded", "NotRefunded"},
                                                      {"Cardinfo", card},
                                                      {"Module", "MP200"},
                                                      {"Transtype", "SALE"},
                                                      {"Status", "APPROVED"},
                                                      {"Date", "2026-03-15 15:04:03"}})));
  ASSERT_EQ(maker.reports().size(), 1U);
  EXPECT_TRUE(maker.reports()[0].verified);
  EXPECT_EQ(maker.reports()[0].gateway, "ulmepay");
  // The maker's signed report carries the very card text that the application received.
  EXPECT_EQ(maker.reports()[0].data["cardinfo"], card);
  EXPECT_THAT(results("transactionMessageUpdate"),
              ElementsAre(Value("Swipe, Dip Or Tap"), Value("Transaction Completed")));
}

// The five cards share one fixture, so each row also shows that the sale before it left nothing
// behind.
TEST_F(UlmepayTest, EachWayOfPresentingACardHasItsFieldsAndClosingCommand) {
  struct Case {
    Entry entry;
    const char *entryMode, *field, *content, *closing;
  };
  start();
  reader.splitReads(1);
  // Only the chip and contactless rows return tag 91 to the reader, under 6B and 70. The others
  // close with 6C and tag 8A alone.
  for (const Case& row :
       {Case{Entry::chip, "icc", "UMiccdata", R"("9F39":"05")", "6B 9108 1122334455667788 8A023030"},
        Case{Entry::contactless, "contactlessicc", "UMiccdata", R"("9F39":"07")", "70 9108 1122334455667788 8A023030"},
        Case{Entry::swipe, "swipe", "UMmagstripe", R"(enc://{"c":"p","k":"FFFF98)", "6C 8A023030"},
        Case{Entry::keyed, "manual", "UMcard", R"("o":"tlvkeyed","p":"c")", "6C 8A023030"},
        Case{Entry::fallback, "fallback,noapps", "UMmagstripe", "enc://", "6C 8A023030"}}) {
    EXPECT_EQ(sell({row.entry}, "50")["AuthorizedAmount"], Value("50")) << row.entryMode;
    EXPECT_EQ(sent("UMentryMode"), row.entryMode);
    // Amounts come in as cents and go out as decimals without a leading zero, so 50 becomes .50.
    EXPECT_EQ(sent("UMamount"), ".50");
    // A separate expiry field is sent for a keyed card and for no other kind.
    EXPECT_EQ(sent("UMexpir").has_value(), row.entry == Entry::keyed);
    EXPECT_THAT(sent(row.field).value_or(""), HasSubstr(row.content));
    EXPECT_EQ(reader.commands().back(), hex(row.closing));
  }
  expectBooksToAgree();
}

TEST_F(UlmepayTest, AQuickChipCardIsFinishedBeforeTheGatewayAnswers) {
  gateway.setCapabilities(Value::Map{{"emv", Value::Map{{"quickchip", true}}}});
  start();
  // Drops the start-up commands, so the list below holds the sale alone.
  reader.clearCommands();
  EXPECT_EQ(sell({Entry::quickChip})["Status"], Value("APPROVED"));
  // The finish command carries a fixed 8A value, 5A33, in place of the gateway's 3030, and no tag
  // 91, since no answer exists yet. The 67 command follows it.
  EXPECT_THAT(reader.commands(), ElementsAre(testing::_, hex("6B 8A025A33"), hex("6704 30342E626D70 0000")));
  expectBooksToAgree();
}

enum class Act { none, cancel, unplug, removeCard, repeatCard, cardDeclines, statusWord };

// One row of the table: what happens, how long after the sale begins, and what the application
// must be told. The customer and verdict shape the card's and the gateway's replies, and their
// defaults give an ordinary approved sale.
struct Interruption {
  const char* name;
  Act act = Act::none;
  /// The card comes at 1 s, the gateway answers at 1.3 s, and the finish command is out from 3.3 s to 3.35 s.
  platform::Duration at{};
  /// Empty for an approval.
  const char* error = "";
  Customer customer;
  Gateway::Verdict verdict;
};

// GoogleTest uses this text as the test's name suffix, so each name must be unique and made of
// letters, digits or underscores.
void PrintTo(const Interruption& interruption, std::ostream* stream) { *stream << interruption.name; }

// The times pick the four phases of a sale: 500 ms is before the card at 1 s, 1100 ms is between
// the request and the answer at 1.3 s, 2 s is between the answer and the finish, and 3320 ms falls
// inside the 50 ms in which the finish command is out. A removed card is reported as Cancelled in
// the first three phases but as Declined in the last.
std::vector<Interruption> interruptions() {
  constexpr const char* kCancelled = "Transaction Cancelled";
  constexpr const char* kNoDevice = "No devices connected";
  // Rows without an act leave at at zero and work through the customer or the verdict instead. In
  // the last row the reply announces one byte for tag 9F39 and ends before it.
  return {{"CardDeclinesAtOnce", Act::none, {}, "Cancelled", {.code = 0x43}},
          {"CardApprovesOffline", Act::none, {}, "Cancelled", {.code = 0x44}},
          {"CardDeclinesAtTheGateway", Act::cardDeclines, 1100ms, "Cancelled"},
          {"CardDeclinesAfterTheAnswer", Act::cardDeclines, 2s, "Cancelled"},
          {"CardDeclinesAtTheFinish", Act::none, {}, "Card Declined", {.finishReply = hex("43")}},
          {"ApprovalLacks8A", Act::none, {}, "Card Declined", {}, {.iccData = "{}"}},
          {"ApprovalLacks8AAndTheCardAccepts",
           Act::none,
           {},
           "Card Declined",
           {.finishReply = hex("42")},
           {.iccData = "x"}},
          {"BankDeclines", Act::none, {}, "Card Declined", {}, Gateway::decline()},
          {"RemovedBefore", Act::removeCard, 500ms, "Cancelled"},
          {"RemovedDuring", Act::removeCard, 1100ms, "Cancelled"},
          {"RemovedAfter", Act::removeCard, 2s, "Cancelled"},
          {"RemovedAtTheFinish", Act::removeCard, 3320ms, "Declined"},
          {"CancelledBefore", Act::cancel, 500ms, kCancelled},
          {"CancelledDuring", Act::cancel, 1100ms, kCancelled},
          {"CancelledAfter", Act::cancel, 2s, kCancelled},
          {"CancelledAtTheFinish", Act::cancel, 3320ms, kCancelled},
          {"UnpluggedBefore", Act::unplug, 500ms, kNoDevice},
          {"UnpluggedDuring", Act::unplug, 1100ms, kNoDevice},
          {"UnpluggedAfter", Act::unplug, 2s, kNoDevice},
          {"UnpluggedAtTheFinish", Act::unplug, 3320ms, kNoDevice},
          {"LowBatteryDuring", Act::statusWord, 1100ms, "Low battery, can't start the transaction"},
          {"CardReplyRepeatedDuring", Act::repeatCard, 1100ms},
          {"CardReplyRepeatedAfter", Act::repeatCard, 2s},
          {"CutTags", Act::none, {}, "Cancelled", {.startReply = hex("42 9F3901")}}};
}

class InterruptionTest : public UlmepayTest, public testing::WithParamInterface<Interruption> {};
INSTANTIATE_TEST_SUITE_P(Ulmepay, InterruptionTest, testing::ValuesIn(interruptions()),
                         testing::PrintToStringParamName());

// Puts the interrupted sale between two ordinary ones. The first must keep its approval, the last
// must go through, and the ledger must match what the application was told whatever became of the
// middle one.
TEST_P(InterruptionTest, EachSaleEndsOnceAndTheLedgerAgrees) {
  const Interruption& row = GetParam();
  start();
  // This result takes index 0, so the interrupted sale is the one at index 1 below.
  sell();
  gateway.answerNextSale(row.verdict);
  reader.present(row.customer);
  begin();
  // Brings the sale to the chosen phase; whichever act the row names then happens at that point.
  runFor(row.at);
  if (row.act == Act::cancel) facade->terminateTransaction();
  if (row.act == Act::unplug) reader.unplug();
  if (row.act == Act::removeCard) reader.sendReply(hex("A004"));
  if (row.act == Act::repeatCard) reader.repeatCardReply();
  if (row.act == Act::cardDeclines) reader.sendReply(hex("43"));
  if (row.act == Act::statusWord) reader.sendReply(hex("F001"));
  // Stops at the first result of the interrupted sale instead of waiting a fixed time, so that the
  // next sale can start close behind it. A second result for the same sale would break the count
  // inside sell().
  ASSERT_TRUE(runUntil([&] { return results().size() == 2; }));
  EXPECT_EQ(results()[1]["error"].text().value_or(""), row.error);

  // The next sale begins while an answer to this one may still be under way.
  if (row.act == Act::unplug) reader.plugIn();
  // After a cancel at 1.1 s this reaches about 1.21 s, while the old answer is not due until 1.3
  // s.
  runFor(110ms);
  EXPECT_EQ(sell({}, "999")["AuthorizedAmount"], Value("999"));
  // The first sale has no follow-up but its own adjust, so no release was aimed at the wrong
  // transaction.
  EXPECT_THAT(gateway.ledger().front().followUps, ElementsAre("adjust"));
  EXPECT_THAT(gateway.ledger().back().followUps, ElementsAre("adjust"));
  // An interruption before the request leaves two entries and a later one leaves three; a repeated
  // card reply must not add a fourth.
  EXPECT_LE(gateway.ledger().size(), 3U);
  expectBooksToAgree();
}

// The first sale is replaced at 1.1 s, when its request is out and its answer is not. It gets no
// callback, but its approval must still be released, or expectBooksToAgree would find it open.
TEST_F(UlmepayTest, AReplacedSaleIsReleasedInSilenceAndARefusedOneDisturbsNothing) {
  start();
  reader.present({});
  begin();
  runFor(1100ms);
  reader.present({});
  begin("999");
  // Takes the second sale to the same point, so that the two bad requests arrive while it waits
  // for its answer.
  runFor(1100ms);
  begin("-1234");
  // Thirteen digits, one more than the six bytes of tag 9F02 can hold.
  begin("1234567890123");
  runFor(1min);
  ASSERT_EQ(results().size(), 3U);
  // The refusals come before the running sale's result, because they are reported without waiting
  // for it.
  EXPECT_EQ(results()[0], errorResult("Invalid transaction data"));
  EXPECT_EQ(results()[1], errorResult("Invalid transaction data"));
  EXPECT_EQ(results()[2]["AuthorizedAmount"], Value("999"));
  expectBooksToAgree();
}

// The decline is not reported to the application. The same sale starts the reader again, takes the
// chip card and ends with one result.
TEST_F(UlmepayTest, AContactlessDeclineWithCode65AsksForTheChip) {
  start();
  auto verdict = Gateway::decline();
  verdict.fields["UMerrorcode"] = "65";
  gateway.answerNextSale(verdict);
  reader.clearCommands();
  // Queued ahead of the chip card that sell() adds, so the contactless card is read first.
  reader.present({Entry::contactless});
  EXPECT_EQ(sell({Entry::chip})["Reference"], Value("700002"));
  // The contactless attempt is closed with 70 before the second 6A starts the reader again.
  EXPECT_EQ(reader.commandCodes(), hex("6A 70 6A 6B"));
  EXPECT_THAT(toHexUpper(reader.commands()[2]), HasSubstr("DFBE270100"));
  EXPECT_EQ(sent("UMentryMode"), "icc");
  EXPECT_EQ(sell({}, "999")["AuthorizedAmount"], Value("999"));
  expectBooksToAgree();
}

// The 67 command with the picture goes out after 6B has finished the card, and the sale still ends
// as an ordinary decline.
TEST_F(UlmepayTest, TheGatewaysInvalidPinErrorShowsItsPicture) {
  start();
  auto verdict = Gateway::decline();
  verdict.fields["UMerrorcode"] = "89155";
  gateway.answerNextSale(verdict);
  reader.clearCommands();
  EXPECT_EQ(sell()["error"], Value("Card Declined"));
  EXPECT_EQ(reader.commandCodes(), hex("6A 6B 67"));
  EXPECT_EQ(reader.commands().back(), hex("6704 31342E626D70 0000"));
  EXPECT_EQ(sell({}, "999")["AuthorizedAmount"], Value("999"));
  expectBooksToAgree();
}

// Starts new requests from inside the callbacks, so the facade must have let go of the finished
// request before it reports. The card declines the first sale, which starts the second; its
// approval starts the void, and the end of the void starts the third.
TEST_F(UlmepayTest, RequestsMadeInsideACompletionGetTheirOwnResults) {
  start();
  maker.addTransaction("555", "7.5");
  // The delay keeps the void under way for a second after the callback that requested it has
  // returned.
  maker.https().delayNext(1s, sim::pathIs("/v2/transactions/555/void"));
  application->setReaction([&](const sim::Callback& callback) {
    const bool isSale = callback.name == "transactionSaleCompleted";
    // The callback is recorded before the reaction runs, so results() already counts it. At three
    // results neither branch applies to a sale, which ends the chain.
    if (isSale && results().size() == 2) {
      EXPECT_EQ(facade->processVoid(Value::Map{{"Amount", "1"}, {"Reference", "555"}, {"Cardinfo", "echo"}}), true);
    } else if ((isSale && results().size() == 1) || callback.name == "transactionVoidCompleted") {
      begin();
    }
  });
  for (const Customer& customer : {Customer{.code = 0x43}, Customer{}, Customer{}}) reader.present(customer);
  begin();
  runFor(1min);
  EXPECT_EQ(results().size(), 3U);
  EXPECT_THAT(gateway.openApprovals(), ElementsAre("700002", "700003"));
  expectBooksToAgree();
  const Value voided = results("transactionVoidCompleted").at(0);
  EXPECT_EQ(voided["Voided"], Value("Voided"));
  // The amount is the stored transaction's 7.5 in cents and not the 1 of the request.
  EXPECT_EQ(voided["AuthorizedAmount"], Value("750"));
  EXPECT_EQ(voided["Cardinfo"], Value("echo"));
}

TEST_F(UlmepayTest, ReturnsAndCapturesGoToTheMakersServer) {
  start();
  maker.addTransaction("777", "12.34");
  // Returns the newest result, so a call that produced none would show the previous one or, on the
  // first call, read an empty list.
  const auto giveBack = [&](std::string_view reference) {
    EXPECT_EQ(facade->processReturn(Value::Map{{"Amount", "500"}, {"Reference", reference}}), true);
    runFor(1min);
    return results("transactionReturnCompleted").back();
  };
  const Value refund = giveBack("777");
  EXPECT_EQ(maker.https().requests().back().body, "amount=5.00");
  EXPECT_EQ(refund["Refunded"], Value("Refunded"));
  // With no Cardinfo in the request, a fixed placeholder text is returned, whereas the void test
  // gets its own text back.
  EXPECT_EQ(refund["Cardinfo"],
            Value("{\n    First6 = 000000;\n    Last4 = 0000;\n    Name = Null;\n    Type = Null;\n}"));
  // A reference must stay a single part of the request path. Used as it stands, this one would
  // address the void of 777, and the follow-ups listed below contain no void.
  EXPECT_EQ(giveBack("777/void?"), errorResult("Transaction not found"));
  // These two are refused in the return value itself, with a code, and not through a callback.
  EXPECT_EQ(facade->processReturn(Value::Map{{"Amount", "1"}, {"Reference", ".."}}).error().code, 5013);
  EXPECT_EQ(facade->processCapture(Value::Map{{"Amount", 1}}).error().code, 5007);
  EXPECT_EQ(facade->processCapture(Value::Map{{"Amount", "1"}, {"Reference", "777"}}), true);
  runFor(1s);
  EXPECT_EQ(maker.https().requests().back().method, "GET");
  // 1234 is the 12.34 held by the maker's server, not the amount of 1 that was passed in.
  EXPECT_EQ(results("transactionCaptureCompleted").at(0)["AuthorizedAmount"], Value("1234"));
  EXPECT_THAT(maker.followUps(), ElementsAre(sim::FollowUp{"refund", "777", "5.00"}, sim::FollowUp{"capture", "777"}));

  maker.https().answerNext(sim::errorPage());
  EXPECT_EQ(giveBack("777"), errorResult("-9001"));
  // Refusing stays switched on, so this case has to come last. An unusable page and a refused
  // connection give the application the same error.
  maker.https().setRefusing(true);
  EXPECT_EQ(giveBack("777"), errorResult("-9001"));
}

// Offers three files for the reader: a.cfg differs from the reader's copy, same.cfg matches it,
// and b.bin is not there yet. All is set up before start(), which sets off the update.
class UpdateTest : public UlmepayTest {
 protected:
  UpdateTest() {
    // The first term repeats every 256 bytes; adding i / 256 makes each block differ from the
    // others, so a chunk that is lost, repeated or misplaced changes the result.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    Value::List listed;
    for (const auto& [name, contents] :
         {std::pair{"a.cfg", toBytes("new")}, {"same.cfg", toBytes("same")}, {"b.bin", binary}}) {
      // md5sum prints the digest as 32 hexadecimal digits and then a file name, which substr cuts
      // off.
      listed.push_back(
          Value::Map{{"file", name}, {"md5", sim::runCommand("md5sum", asText(contents)).output.substr(0, 32)}});
      gateway.addDownload(name, contents);
    }
    gateway.setCapabilities(Value::Map{{"emv", Value::Map{{"configs", Value::Map{{"allcvm", listed}}}}}});
    reader.setFile("a.cfg", toBytes("old"));
    reader.setFile("same.cfg", toBytes("same"));
  }

  Bytes binary = Bytes(30'000);
};

// Short writes and split reads are switched on as well, so the transfer has to cope with partial
// input and output.
TEST_F(UpdateTest, FilesThatDifferAreReplacedWhileSalesWait) {
  reader.limitWrites(512);
  reader.splitReads(3);
  start();
  begin();
  // The error is there before any more time runs: a sale during an update is refused at once and
  // not queued.
  EXPECT_THAT(results(), ElementsAre(errorResult("Device is updating")));
  runFor(15s);
  // One 84 for each of the three files, then A1, A3 and A4 for a.cfg, and A1, three A3 and A4 for
  // b.bin. The matching file is not written.
  EXPECT_EQ(reader.commandCodes(), hex("F2 FA 84 84 84  A1 A3 A4  A1 A3 A3 A3 A4"));
  EXPECT_EQ(reader.file("a.cfg"), toBytes("new"));
  EXPECT_TRUE(reader.file("b.bin") == binary);
  EXPECT_THAT(results("transactionMessageUpdate"), ElementsAre(Value("start update"), Value("update finished")));
  EXPECT_EQ(sell()["Status"], Value("APPROVED"));
}

TEST_F(UpdateTest, ADownloadWithAWrongDigestWritesNothing) {
  // Replaces the contents after the digest was listed, so the two no longer agree.
  gateway.addDownload("a.cfg", toBytes("tampered"));
  start();
  runFor(15s);
  // No A1 follows, not even for b.bin, whose download is intact: one wrong digest stops the whole
  // update. Sales work afterwards all the same.
  EXPECT_EQ(reader.commandCodes(), hex("F2 FA 84 84 84"));
  EXPECT_EQ(sell()["Status"], Value("APPROVED"));
}

TEST_F(UpdateTest, ARefusedLastChunkIsNotClosedAsWritten) {
  // The 30,000 bytes go out in three chunks, and 25,600 is where the last one begins.
  reader.refuseWriteAt(25'600);
  start();
  runFor(1min);
  // Without the last chunk the file must not be closed, so the reader does not list it as present.
  EXPECT_FALSE(reader.file("b.bin"));
  EXPECT_EQ(sell()["Status"], Value("APPROVED"));
}

// No card is presented in the five rounds, so each sale stays open until it is terminated. Round 0
// is pure silence, and the later ones add garbage with a different seed.
TEST_F(UlmepayTest, GarbageSilenceAndOtherAccessoriesDoNotSpoilTheNextSale) {
  start();
  sim::Accessory other({.name = "Headset", .protocolStrings = {"com.example.other"}});
  for (unsigned seed = 0; seed < 5; ++seed) {
    other.plugIn();
    begin();
    if (seed > 0) reader.sendGarbage(40, seed);
    other.unplug();
    runFor(5min);
    facade->terminateTransaction();
    runFor(1s);
    // The seed doubles as the index, which holds only if each round yields exactly one result.
    EXPECT_EQ(results().at(seed), errorResult("Transaction Cancelled"));
  }
  // Unplugging the other accessory five times must not count as losing the reader.
  EXPECT_EQ(application->count("Pinpaddisattached"), 0U);
  // The first reference number is still free, so none of the five rounds reached the gateway.
  EXPECT_EQ(sell()["Reference"], Value("700001"));
  expectBooksToAgree();
}

TEST_F(UlmepayTest, TheReaderIsListedOnlyWhileItIsAttached) {
  reader.unplug();
  start();
  EXPECT_EQ(facade->getPinpadList(), std::nullopt);
  reader.plugIn();
  runFor(1s);
  EXPECT_EQ(facade->getPinpadList(), std::vector<std::string>{"MP200"});
  reader.unplug();
  runFor(1s);
  EXPECT_EQ(facade->getPinpadList(), std::nullopt);
  // The reader was unplugged twice, but the first time was before the facade existed, so only the
  // second is reported.
  EXPECT_EQ(application->count("Pinpaddisattached"), 1U);
}

TEST_F(UlmepayTest, TheLogHoldsNoSecret) {
  // Switched on before start(), so that the opening exchange is logged and searched too.
  Tessaro::setLogMode(true);
  start();
  // Covers chip, swiped and keyed cards, and a card that declines at the finish, after the gateway
  // has given it number 700004.
  for (const Customer& customer :
       {Customer{}, Customer{Entry::swipe}, Customer{Entry::keyed}, Customer{.finishReply = hex("43")}}) {
    sell(customer, "999");
  }
  const std::string log = toUpper(console.text());
  // Shows that logging was really on; an empty log would pass the search for secrets.
  EXPECT_THAT(log, HasSubstr("TRANSACTION REFNUM: 700004"));
  std::vector<std::string> secrets = shop.secrets();
  // The PIN's four digits can occur by chance, in a port number for one.
  std::erase(secrets, Gateway::kPin);
  // Puts the PIN back in the form of a field value, with an equals sign before it, and adds the
  // holder's name in hexadecimal, the expiry at the end of a line and the last request's hash.
  secrets.insert(secrets.end(), {fmt::format("={}", Gateway::kPin), toHexUpper(asBytes(sim::CastlesReader::kHolder)),
                                 "1228\n", *sent("UMhash")});
  // Both sides are in upper case, so a secret is found however its letters were written.
  for (const std::string& secret : secrets) EXPECT_FALSE(contains(log, toUpper(secret))) << secret;
}

}  // namespace
}  // namespace tessaro

/*
 * Covers the card reader side, from single frames up to whole payments. The first tests build
 * commands and parse replies directly. The others run the shared middleware between a simulated
 * reader and a simulated gateway, joined in one shop. There a test starts an action, lets
 * simulated time pass and then looks at what the user heard, which commands the reader got and
 * what the gateway recorded. A sale also needs a card presented before it starts.
 */
#include "tessaro/ulmepay/middleware/middleware.h"

#include "sim/kit/fixture.h"
#include "sim/ulmepay/shop.h"
#include "tessaro/core/encoding.h"
#include "tessaro/platform/http/url.h"
#include "tessaro/ulmepay/middleware/card_data.h"
#include "tessaro/ulmepay/middleware/commands.h"
#include "tessaro/ulmepay/middleware/conversions.h"
#include "tessaro/ulmepay/middleware/helper.h"

namespace tessaro::ulmepay {
namespace {

using Response = TenderStationTransactionResponse;
using sim::hex;
using testing::ElementsAre;
using testing::HasSubstr;

TEST(CastlesCommands, FramesMatchTheReadersExamples) {
  // The commands carry local date and time, so a fixed zone gives the same frames on every
  // machine.
  platform::setLocalTimeZone(0min);
  const platform::WallTime time = *platform::toWallTime({2024, 3, 5, 14, 7, 9});
  EXPECT_EQ(buildCancelTransCmd(), hex("0002 65 65"));
  // A frame is a two-byte length, the command, its data and a check byte. The length counts what
  // follows it, here A2 00 00 75 73 A4, six bytes. The check is the XOR of command and data: A2 ^
  // 75 ^ 73 = A4. The number goes out as decimal digits, not in binary.
  EXPECT_EQ(buildReadFileCmd(7573), hex("0006 A2 0000 7573 A4"));
  EXPECT_EQ(displayImgCmd("05.bmp"), hex("000B 6704 30352E626D70 0000 37"));
  EXPECT_EQ(setDeviceRTC(time), hex("0010 FA 3230323430333035313430373039 F3"));
  // The width and byte order of this number vary: 100 is sent as 64 and 300 as 01 2C, but in the
  // table below 0 takes two bytes and 12800, or 0x3200, is sent as 00 32.
  EXPECT_EQ(buildWriteFileCmd({}, 100), hex("0003 A3 64 C7"));
  EXPECT_EQ(buildWriteFileCmd({}, 300), hex("0004 A3 012C 8E"));
  Response approved;
  approved.Status = "Approved";
  for (const auto& [frame, expected] : std::initializer_list<std::pair<Bytes, const char*>>{
           {buildResetDeviceCmd(), "0002 64 64"},
           {getDeviceInfoCmd(), "0002 F2 F2"},
           {buildVerifyBinaryCmd(), "0002 A5 A5"},
           {buildCloseCommunicationCmd(), "0003 A400 A4"},
           {buildGetDukptKsnCmd("1A"), "0003 F61A EC"},
           {buildLRCCmd({}), "0001 00"},
           {buildWriteFileCmd({}, 0), "0004 A3 0000 A3"},
           {buildWriteFileCmd({}, 12800), "0004 A3 0032 91"},
           {buildSelectFileCmd("a", true), "0005 A100 6100 C0"},
           {buildSelectFileCmd("a", false), "0005 A101 6100 C1"},
           {finishTransaction(approved, StartTransType::swipe).frame, "0006 6C 8A023030 E4"},
           {finishTransaction(std::nullopt, StartTransType::contactlessStripe).frame, "0006 70 8A023535 F8"}}) {
    EXPECT_EQ(frame, hex(expected)) << expected;
  }

  const TenderStationMiddlewareSettings settings{
      .isCashbackEnable = false, .isDebitEnable = false, .isQuickChipSupported = true};
  EXPECT_EQ(buildStartTransCmd({{"amount", "$1,234.50"}, {"command", "cc:sale"}}, false, settings, time),
            hex("0043 6A 9C0100 9F0206000000123450 9A03240305 9F2103140709 DFBE1C08 3032622E626D7000 DFBE260101"
                "DFBE270101 DFBE2C0100 DFBE130100 DFBE2D0100 DFBE160103 44"));
  // The cashback is cut to whole cents, 10.009 to 10.00, and added to the 20.00, so 9F02 holds
  // 30.00 and 9F03 the cashback alone. Tag 9C changes from 00 to 09.
  const std::string withCashback =
      toHexUpper(*buildStartTransCmd({{"amount", "20"}, {"cashback", "10.009"}}, true, settings, time));
  EXPECT_THAT(withCashback, HasSubstr("9C01099F02060000000030009F0306000000001000"));
  EXPECT_THAT(withCashback, HasSubstr(convertStringToHex("02-ms.bmp")));
  EXPECT_THAT(withCashback, HasSubstr("DFBE270100"));
  EXPECT_THAT(toHexUpper(*buildStartTransCmd({{"amount", "1"}, {"command", "cc:credit"}}, false, settings, time)),
              HasSubstr("9C0120"));
  const std::string authorisation =
      toHexUpper(*buildStartTransCmd({{"amount", "1"}, {"command", "CC:AuthOnly"}}, false, settings, time));
  EXPECT_THAT(authorisation, HasSubstr("9C01009F0206000000000100"));
  EXPECT_THAT(authorisation, HasSubstr("DFBE1C08" + convertStringToHex("02a.bmp") + "00"));
}

TEST(CastlesCommands, TheFinishCommandFollowsTheGatewaysAnswer) {
  struct Case {
    std::string status, error, iccData, code;
    bool releases = false;
  };
  // Approval alone is not enough for code 00, since unusable chip data turns it into 55. In the
  // last row tag 71 has 512 hex digits, 256 bytes, one more than a single length byte can count.
  // Only the reversed authorisation asks for a void release.
  for (const Case& row :
       {Case{"Approved", "", "", "00"}, Case{"Call for voice", "", "", "01"}, Case{"Timeout", "", "", "91"},
        Case{"", "", "", "05"}, Case{"Error", "Unable to connect to gateway.", "", "Z3"},
        Case{"Declined", "Auth Reversed", "", "55", true}, Case{"Declined", "", "{}", "55"},
        Case{"Approved", "", "[1]", "55"},
        Case{"Approved", "", R"({"8A":"3030","71":")" + std::string(512, '0') + "\"}", "55"}}) {
    Response response;
    response.Status = row.status;
    response.Error = row.error;
    response.iccData = row.iccData;
    const FinishCommand finish = finishTransaction(response, StartTransType::chip);
    // Skips the two length bytes. The code is joined on as a separate string, because digits
    // written straight after \x02 would be read as part of that escape.
    EXPECT_EQ(toText(finish.frame).substr(2, 5), "\x6B\x8A\x02" + row.code) << row.status;
    EXPECT_EQ(finish.needsVoidRelease, row.releases);
  }
}

TEST(CastlesReplies, UnknownTagsAreSkippedByTheirOwnWidth) {
  using TenderStationCastleTLVParser::parseTag;
  // Unwanted tags are stepped over together with their values, or the parser would lose its place.
  // An empty 9A is kept as empty text, while an empty 5F24 leaves no entry. Byte E9 becomes é, one
  // character for one byte.
  EXPECT_EQ(parseTag("8A023030"
                     "9F5B0111"
                     "DF7E0101FF"
                     "9A00"
                     "5F2400"
                     "500241E9"),
            (Tags{{"9A", ""}, {"50", "Aé"}}));
  // A missing value, half a tag and a tag that never ends give no result at all.
  for (const char* cut : {"9F3901", "9F", "1F8080"}) EXPECT_FALSE(parseTag(cut)) << cut;
}

TEST(CastlesReplies, CardDataIsRead) {
  // An F inside the number is a masked digit and is shown as x. The closing F of the first number
  // is dropped, while the gift card keeps its own as x.
  const std::pair<const char*, const char*> cards[] = {{"371449FFFFF8431F", "American Express 371449xxxxx8431"},
                                                       {"360000FFFF0008", "Master Card 360000xxxx0008"},
                                                       {"600005FFFFFFFFFF123F", "Gift Card 600005xxxxxxxxxx123x"}};
  for (const auto& [number, expected] : cards) {
    Response response;
    parseCreditCardInfo({{"DFAE5A", number}, {"5F24", "251231"}}, StartTransType::keyed, response);
    EXPECT_EQ(*response.cardType + " " + *response.maskedCardNum, expected);
    EXPECT_EQ(response.expirationDate, "2512");
  }
  // In EMV the low six bits of the first byte name the method: 5E without its 40 bit is 1E, a
  // signature.
  EXPECT_EQ(getCVMResult({{"9F34", "5E0300"}}), CvmResult::signature);
  EXPECT_EQ(getCVMResult({{"9F34", "3F0000"}}), CvmResult::notAvailable);
  EXPECT_EQ(getCVMResult({{"99", "00"}}), CvmResult::pinOnline);
  EXPECT_TRUE(parseDeviceInfo("0003000000").isNull());
}

class MiddlewareTest : public sim::SimulatedTest {
 protected:
  // Records callbacks in their order of arrival. A finished transaction leaves its status, or its
  // error text when it has no status.
  struct User : TenderStationMiddlewareDelegate {
    void transactionComplete(const Outcome& outcome) override {
      heard.push_back(outcome->Status.value_or(outcome->Error.value_or("")));
    }
    void returnReceiptCompleted(const std::string& receipt) override { heard.push_back(receipt); }
    void readDeviceInfoComplete(const Value& info) override {
      heard.push_back(info["serialNum"].description() + " " + info["batteryLevel"].description());
    }
    std::vector<std::string> heard;
  };

  MiddlewareTest() {
    TenderStationMiddlewareSettings::getInstance().with([](auto& settings) {
      settings.sourceKey = sim::UlmepayGateway::kSourceKey;
      settings.pinNum = sim::UlmepayGateway::kPin;
    });
    // The middleware is one shared object, so it has to be pointed at this test's own user. The
    // time run afterwards lets the reader connect before the test body begins.
    middleware.setDevice("The Castles", user);
    runFor(1s);
  }

  void run(FormRequest request) {
    // Only a sale needs a card; voids and refunds name an earlier transaction instead.
    if (request["command"] == "cc:sale") shop.reader.present({});
    middleware.startTransaction(std::move(request));
    runFor(1min);
  }

  // Members are initialised in the order of declaration, so the reader and gateway exist before
  // the middleware is fetched and given its device.
  sim::UlmepayShop shop;
  const std::shared_ptr<User> user = std::make_shared<User>();
  TenderStationMiddleware& middleware = TenderStationMiddleware::getInstance();
};

TEST_F(MiddlewareTest, VoidsAndRefundsAreTransactionsOfTheirOwn) {
  for (int i = 0; i < 3; ++i) run({{"command", "cc:sale"}, {"amount", "1.00"}});
  middleware.cancelTransaction();
  runFor(1s);
  user->heard.clear();
  run({{"command", "void:release"}, {"refnum", "700001"}});
  run({{"command", "refund"}, {"refnum", "700002"}});
  // A void goes to the gateway by reference number, so it still succeeds with the reader offline.
  // The empty number below is answered at once, with no time run before the check.
  middleware.goOffline();
  middleware.voidTransaction("700003");
  runFor(1min);
  middleware.voidTransaction("");
  EXPECT_THAT(user->heard, ElementsAre("Approved", "Approved", "Approved",
                                       "A reference number is required to do a void transaction"));
  EXPECT_THAT(shop.ulmepay.openApprovals(), ElementsAre());
  // The adjust comes from the sale itself, the void:release from the request above.
  EXPECT_THAT(shop.ulmepay.ledger()[0].followUps, ElementsAre("adjust", "void:release"));
}

TEST_F(MiddlewareTest, TheCardsFinalAnswerStaysWithItsTransaction) {
  run({{"command", "cc:sale"}, {"amount", "1.00"}});
  const auto& answer = TenderStationCastleHelperMethod::getInstance().current->secondGenACTags;
  ASSERT_TRUE(answer);
  // In EMV the value 40 marks a transaction certificate, the card's own approval.
  EXPECT_EQ(answer->at("9F27"), "40");
  EXPECT_EQ(answer->at("9F26"), "A1A2A3A4A5A6A7A8");
  EXPECT_THAT(shop.ulmepay.ledger()[0].followUps, ElementsAre("adjust"));
}

TEST_F(MiddlewareTest, OnlyAOneCountsAsACapability) {
  // The number 1, the text 1 and true all switch a flag on. An empty chip object turns chip
  // support off. A missing debit entry counts as allowed, but a missing quick chip or tip adjust
  // entry does not.
  struct Case {
    Value emv;
    bool chip, contactless, debit, quickChip, tipAdjust;
  };
  TenderStationMiddlewareSettings::getInstance().with([](auto& settings) { settings.isContactlessSupported = false; });
  // Without a chip object the contactless flag stays as the previous answer left it.
  for (const Case& row : {Case{Value::Map{{"contactless", 1}, {"debit", "0"}, {"quickchip", true}, {"tip_adjust", "1"}},
                               true, true, false, true, true},
                          Case{Value::Map{}, false, true, true, false, false}}) {
    shop.ulmepay.setCapabilities(Value::Map{{"emv", row.emv}});
    middleware.getMerchantCapabilities(false);
    runFor(1s);
    const auto settings = TenderStationMiddlewareSettings::getInstance().get();
    EXPECT_EQ(settings.isEMVSupported, row.chip) << row.emv.description();
    EXPECT_EQ(settings.isContactlessSupported, row.contactless);
    EXPECT_EQ(settings.isDebitMSRSupproted, row.debit);
    EXPECT_EQ(settings.isQuickChipSupported, row.quickChip);
    EXPECT_EQ(settings.isTipAdjustSupported, row.tipAdjust);
  }
}

TEST_F(MiddlewareTest, WithTipAdjustmentOnlyItsOwnFileListCounts) {
  // Only the allcvm list is supplied. With tip adjustment on it is passed over and the reader gets
  // no command; with it off, the listed file leads to command 84, which a request for a file hash
  // also sends.
  const Value listed = Value::List{Value::Map{{"file", "a.cfg"}, {"md5", "00"}}};
  shop.ulmepay.setCapabilities(Value::Map{{"emv", Value::Map{{"configs", Value::Map{{"allcvm", listed}}}}}});
  for (const bool isTipAdjustEnable : {true, false}) {
    TenderStationMiddlewareSettings::getInstance().with(
        [=](auto& settings) { settings.isTipAdjustEnable = isTipAdjustEnable; });
    shop.reader.clearCommands();
    middleware.getMerchantCapabilities(true);
    runFor(5s);
    EXPECT_EQ(shop.reader.commandCodes(), isTipAdjustEnable ? Bytes{} : sim::hex("84"));
  }
}

TEST_F(MiddlewareTest, TheCardsCashbackGoesToTheGatewayWhenItIsAllowed) {
  for (const bool isCashbackEnable : {true, false}) {
    TenderStationMiddlewareSettings::getInstance().with(
        [=](auto& settings) { settings.isCashbackEnable = isCashbackEnable; });
    // The reader gives amounts as packed cents, so 000000002550 in 9F03 is a cashback of 25.50.
    // When cashback is off, the field is left out rather than sent empty.
    shop.reader.present({.startReply = sim::hex("42 9F0206000000003550 9F0306000000002550 9F390105")});
    middleware.startTransaction({{"command", "cc:sale"}, {"amount", "35.50"}});
    runFor(1min);
    const platform::FormFields sent = shop.ulmepay.ledger().back().fields;
    EXPECT_EQ(platform::formValue(sent, "UMamount"), "35.50");
    EXPECT_EQ(platform::formValue(sent, "UMcashback"),
              isCashbackEnable ? std::optional<std::string>("25.50") : std::nullopt);
  }
}

TEST_F(MiddlewareTest, TheHolderSignsUnlessThePinVerifiedThem) {
  // The three bytes of 9F34 become the middleware's own number. In these rows 0 and 3 need no
  // signature, while 4, 6 and 8 do.
  for (const auto& [results, cvm, signs] : {std::tuple{"420300", 0, false},
                                            {"050000", 3, false},
                                            {"5E0300", 4, true},
                                            {"1F0000", 6, true},
                                            {"030000", 8, true}}) {
    shop.reader.present({.startReply = sim::hex(std::string("42 9F0206000000000100 9F3403") + results)});
    // Fresh for each row, so a callback that never comes fails the assertion instead of passing on
    // the previous outcome.
    Outcome outcome;
    middleware.startTransaction({{"command", "cc:sale"}, {"amount", "1.00"}},
                                [&outcome](const Outcome& given) { outcome = given; });
    runFor(1min);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->cvmResult, cvm) << results;
    EXPECT_EQ(outcome->isSignatureRequire, signs) << results;
  }
}

TEST_F(MiddlewareTest, OnceAFileHasBeenReadEverySelectionReadsIt) {
  shop.reader.clearCommands();
  // A1 selects a file and A2 reads it. The first search sends A1 alone and the read sends A1 A2;
  // after that the same search sends A1 A2 too. The pause lets the replies come in before the next
  // request.
  for (const auto& ask : std::initializer_list<std::function<void()>>{
           [&] { middleware.findFileFromDevice("a.cfg"); }, [&] { middleware.readFileFromDevice("a.cfg"); },
           [&] { middleware.findFileFromDevice("a.cfg"); }, [&] { middleware.getKSN(); },
           [&] { middleware.getTerminalFileHash("a.cfg"); }}) {
    ask();
    runFor(1s);
  }
  EXPECT_EQ(shop.reader.commandCodes(), sim::hex("A1 A1 A2 A1 A2 F6 84"));
  EXPECT_EQ(shop.reader.commands()[2], sim::hex("A2 0000 7573"));
  EXPECT_EQ(shop.reader.commands()[5], sim::hex("F6 1A"));
}

TEST_F(MiddlewareTest, FirmwareIsVerifiedAfterItIsWritten) {
  // Large enough to need two A3 writes. They stand between the selection, A1, and the close, A4,
  // and the check with A5 comes after the close.
  const Bytes firmware(13'000, 0x5A);
  shop.reader.clearCommands();
  middleware.updateFile("MP200.CAP", firmware);
  runFor(1s);
  EXPECT_EQ(shop.reader.commandCodes(), sim::hex("A1 A3 A3 A4 A5"));
  EXPECT_EQ(shop.reader.file("MP200.CAP"), firmware);
}

TEST_F(MiddlewareTest, ALongReceiptAndTheDeviceInformationArriveOnceAndWhole) {
  run({{"command", "cc:sale"}, {"amount", "1.00"}});
  // The long text ends in a character of two bytes, so a cut or a wrong decoding at the end would
  // show.
  const std::string receipt = std::string(20'000, 'r') + "é";
  shop.ulmepay.setReceipt(receipt);
  for (const char* refNum : {"700001", "1"}) {
    middleware.getReceipt({refNum});
    runFor(1min);
  }
  middleware.readDeviceInfo();
  runFor(1s);
  EXPECT_THAT(user->heard, ElementsAre("Approved", receipt, "No receipt found!", "0123456789ABCDEF 87"));

  // Choosing another device takes the reader offline at once; its session is checked after pending
  // work has run.
  middleware.setDevice("ikom", user);
  EXPECT_FALSE(middleware.isDeviceOnline());
  settle();
  EXPECT_FALSE(shop.reader.hasSession());
}

}  // namespace
}  // namespace tessaro::ulmepay

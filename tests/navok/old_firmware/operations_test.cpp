/*
 * Runs requests through the public reader API against a simulated reader with old firmware, and
 * checks both ends: the commands that arrive at the reader and the lines that the application
 * hears. A test either lets the simulated reader answer by itself or scripts its frames with
 * answerWith. Most first call identify(), because the first request otherwise sends command 50
 * ahead of its own. Both sent() and heardWithin() give only what is new since their last call, so
 * the order of the checks matters.
 */
#include "sim/navok/reader.h"
#include "tessaro/platform/device/device.h"
#include "tests/navok/old_firmware/fixture.h"

namespace tessaro::navok {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The count is in bytes, so the text has twice as many digits.
std::string repeated(std::uint8_t byte, std::size_t count) { return toHexUpper(Bytes(count, byte)); }
// Adds the check that some answers carry inside their data, apart from the frame's own.
Bytes checked(const std::string& digits) { return NavokOldReader::withSpecialCheck(hex(digits)); }
// Puts the data behind the header of a message in pieces: a total of 1 and the number 1.
Bytes onlyPiece(const Bytes& data) { return ByteWriter{}.u8(1).u8(1).bytes(data).take(); }

// One engine is picked per plugged reader. The old one is found by command 50, and after the jack
// changes hands the same API call must reach the new reader as its own message.
TEST_F(OldReaderTest, IsRecognisedUntilAnotherReaderIsPluggedIn) {
  EXPECT_EQ(encode(Frame{0xF1, hex("50F1")}), hex("F150F1D2"));
  api.getDeviceInfo();
  EXPECT_THAT(heardWithin(3s),
              ElementsAre(AllOf(StartsWith("ReturnDeviceInfo"), HasSubstr("firmwareVersion=8.2B"),
                                HasSubstr("batteryLevel=3.964 batteryPercentage=86"), HasSubstr("pinKsn=" + kKsn))));
  EXPECT_THAT(sent(), ElementsAre("50 1003E8", "08 10"));

  reader.unplug();
  EXPECT_THAT(heardWithin(2s), ElementsAre("DeviceUnplugged"));
  // Shares the jack with the old reader, which must be unplugged first.
  sim::NavokReader current(jack);
  current.plug();
  runFor(2s);
  api.getDeviceInfo();
  ASSERT_TRUE(hears("ReturnDeviceInfo"));
  EXPECT_EQ(current.messages(0x8000).size(), 1U);

  // The old engine's shorter grace in the background no longer applies.
  runFor(2s);
  platform::setApplicationState(platform::ApplicationState::background);
  runFor(15s);
  EXPECT_TRUE(isIdle());
}

TEST_F(OldReaderTest, CardCheckIdentifiesTheReaderAndGivesTheSwipedCard) {
  api.checkCard();
  EXPECT_THAT(heardWithin(3s), ElementsAre("WaitingForCard", "WaitingForCard 3"));
  EXPECT_THAT(sent(), ElementsAre("50 1003E8", "7A 1000780000"));

  // The name is padded to the 26 characters of its field, and the service code 0201 is reported as
  // 201. The last matcher guards the spelling of the key, which differs only in the case of one
  // letter.
  reader.swipe(hex("54 00 FE 10 476173 0119 2812" + toHexUpper(asBytes(padRight("DOE/JANE", 26, ' '))) + kKsn + "0201" +
                   repeated(0xA1, 64) + repeated(0xB2, 24)));
  EXPECT_THAT(heardWithin(2s), ElementsAre(AllOf(StartsWith("ReturnCheckCardResult 4"),
                                                 HasSubstr("cardholderName=DOE/JANE"), HasSubstr("ksn=" + kKsn),
                                                 HasSubstr("serviceCode=201"), Not(HasSubstr("cardHolderName")))));
}

TEST_F(OldReaderTest, CardCheckEndsByCancelTimeOutOrACardThatIsAlreadyIn) {
  identify();
  const Value briefly = Value::Map{{"checkCardTimeout", 1}};
  api.checkCard(briefly);
  // With a card timeout of 1, nothing is wrong after 11 seconds yet; the missing answer is
  // reported in the twelfth.
  EXPECT_THAT(heardWithin(11s), ElementsAre("WaitingForCard", "WaitingForCard 3"));
  EXPECT_THAT(heardWithin(1s), ElementsAre(kNoResponse));

  api.checkCard(briefly);
  // Drops the two waiting lines. The 13 seconds after the cancel reach past the moment at which
  // the error came above, so they also prove that the cancelled wait stays quiet.
  heardWithin(2s);
  api.cancelCheckCard();
  EXPECT_THAT(heardWithin(13s), ElementsAre("ReturnCancelCheckCardResult yes"));

  // A card that is already in ends the check at once, without a line about waiting.
  reader.insert();
  api.checkCard(briefly);
  EXPECT_THAT(heardWithin(13s), ElementsAre("ReturnCheckCardResult 1 {}"));
}

// A piece holds up to 240 bytes after 10, the total and its number, so 500 bytes travel as 240,
// 240 and 20 under 0301, 0302 and 0303.
TEST_F(OldReaderTest, LongDataTravelsInPieces) {
  identify();
  api.encryptData(repeated(0x01, 240) + repeated(0x02, 240) + repeated(0x03, 20));
  // The simulated reader encrypts by inverting each byte, 01 to FE, and its answer comes back in
  // pieces as well. The joined text must keep their order.
  const std::string cipherText = repeated(0xFE, 240) + repeated(0xFD, 240) + repeated(0xFC, 20);
  EXPECT_THAT(heardWithin(6s),
              ElementsAre("ReturnEncryptDataResult " + cipherText + " " + kKsn, "ReturnEncryptDataResult {}"));
  EXPECT_THAT(sent(), ElementsAre("42 100301" + repeated(0x01, 240), "42 100302" + repeated(0x02, 240),
                                  "42 100303" + repeated(0x03, 20)));

  api.updateCAPK({"01", "92", "07C0", "A000000003", repeated(0xAB, 248), "03", repeated(0xCD, 20)});
  EXPECT_THAT(heardWithin(4s), ElementsAre("ReturnUpdateCAPKResult yes"));
  EXPECT_THAT(sent(), ElementsAre(StartsWith("68 100201"), StartsWith("68 100202")));

  // The cuts fall inside the outer objects, so no piece can be parsed alone. Joined, FF8241 holds
  // 16 hex, 22 bytes: the four of FF824212 and the 18 it announces. Fields that the reader left
  // out stay empty between the slashes.
  answerWith({{0x61, hex("0301 FF824116 FF824212")},
              {0x61, hex("0302 DF824A0101 DF824B05A000000003")},
              {0x61, hex("0303 9F220192")}});
  api.getCAPKList();
  EXPECT_THAT(heardWithin(3s), ElementsAre("ReturnCAPKList [01/A000000003/92////]"));
}

TEST_F(OldReaderTest, SendsEachRequestAndReportsItsAnswer) {
  // One exchange: the call, the only command it may cause, the frames that the reader sends after
  // acknowledging with the status, and the lines that the application must hear. Empty lines mean
  // that the answer is swallowed.
  struct Case {
    std::function<void()> request;
    std::string command;
    std::vector<Frame> answers;
    Lines heard;
    std::uint8_t status = 0;
  };
  // The length 4 is sent as 0004 in front of the APDU; the request with padding sends 0000 there.
  const auto apdu = [this] { api.sendApdu("00A40400", 4); };
  const auto powerOn = [this] { api.powerOnIcc(); };
  const auto encryptPin = [this] { api.encryptPin("1234", "4761739001010119"); };
  // The card number follows its count of digits, 10 hex for 16. The PIN follows its length 04 and
  // is filled with zeros to six bytes.
  const std::string pinCommand = "40 10104761739001010119000004123400000000";
  const auto ksn = [this] { api.getKsn(); };
  const auto felica = [this] { api.readFelicaCardData("0A"); };
  // Lengths inside the answers decide the outcome. 0002 before 9000 is a plain APDU answer, while
  // 8002 has the top bit set and is reported as padded. The card number 47619F loses its filler F.
  // A list with pieces 1 and 3 of 3 is a length error. Among the statuses, F5 reports a low
  // battery and still waits for the answer, while F6 reports it and ends the request.
  const std::vector<Case> cases{
      {powerOn, "26 10", {{0x27, checked(kKsn + "0002 3B00")}}, {"ReturnPowerOnIccResult yes " + kKsn + " 3B00 2"}},
      {powerOn, "26 10", {{0x27, {}}}, {"ReturnPowerOnIccResult no   0"}},
      {powerOn, "26 10", {{0x27, checked("010203")}}, {kLengthError + "4"}},
      {[this] { api.powerOffIcc(); }, "28 10", {{0x29, {1}}}, {"ReturnPowerOffIccResult no"}},
      {apdu, "78 000400A40400", {{0x79, onlyPiece(checked("0002 9000"))}}, {"ReturnApduResult yes 9000 2"}},
      {apdu,
       "78 000400A40400",
       {{0x79, onlyPiece(checked("8002 9000"))}},
       {"ReturnApduResultWithPkcs7Padding yes 9000"}},
      {apdu, "78 000400A40400", {{0x79, hex("0101 0002")}}, {kLengthError + "79"}},
      {[this] { api.sendApduWithPkcs7Padding("00A40400"); },
       "78 000000A40400",
       {{0x79, {}}},
       {"ReturnApduResultWithPkcs7Padding no "}},
      {[this] { api.getEmvCardNumber(); }, "2C 10", {{0x2D, hex("0101 C403 47619F")}}, {"ReturnEmvCardNumber 47619"}},
      {[this] { api.getEmvCardNumber(); }, "2C 10", {}, {"Error 12 ErrorType_CommandNotAvailable"}, 0xF1},
      {[this] { api.getEmvCardData(); },
       "2C 10",
       {{0x21, {2}}, {0x2D, hex("0201 C401")}, {0x2D, hex("0202 47")}},
       {"RequestDisplayText 1", "ReturnEmvCardDataResult C40147"}},
      {encryptPin,
       pinCommand,
       {{0x41, hex(kKsn + "0102030405060708")}},
       {"ReturnEncryptPinResult {}", "ReturnEncryptPinResult 0102030405060708 " + kKsn}},
      {encryptPin, pinCommand, {{0x41, hex(kKsn)}}, {kLengthError + "41"}},
      {[this] { api.readTerminalSetting("9F1A"); },
       "48 109F1A",
       {{0x49, hex("01 0840")}},
       {"ReturnReadTerminalSettingResult 2 0840"}},
      {[this] { api.updateTerminalSetting("9F1A020840"); },
       "46 109F1A020840",
       {{0x47, {2}}},
       {"ReturnUpdateTerminalSettingResult 3"}},
      {[this] { api.getCAPKList(); }, "60 10", {{0x61, hex("0301 AA")}, {0x61, hex("0303 CC")}}, {kLengthError + "61"}},
      {[this] { api.getEmvReportList(); },
       "6A 10",
       {{0x6B, hex("0101 FF824009 DF240101 9F0602A000")}},
       {"ReturnEmvReportList {01=A000}"}},
      {[this] { api.zoderExchangeApdu("00A4040000"); },
       "76 101BFF0000000500A4040000",
       {{0x77, checked("1B00 9000")}},
       {"ReturnZoderExchangeApduResult 9000"}},
      {felica, "3C 100A", {{0x3D, hex("000101C5")}}, {}},
      {felica, "3C 100A", {{0x3D, hex("000101C4")}}, {kLengthError + "3D"}},
      {[this] { api.powerOnNfc("0A"); }, "36 100A", {{0x37, {1}}}, {kLengthError + "5"}},
      {[this] { api.isDeviceHere(); }, "08 10", {{0x09, Bytes(12, 1)}}, {"DeviceHere yes"}},
      {[this] { api.getDeviceInfo(); }, "08 10", {{0x09, Bytes(11, 1)}}, {kLengthError + "2"}},
      {ksn, "2A 10", {{0x2B, {}}}, {"BatteryLow 0", "ReturnKsn {}"}, 0xF5},
      {ksn, "2A 10", {}, {"BatteryLow 1"}, 0xF6},
      {ksn, "2A 10", {}, {"Error 12 ErrorType_CommandNotAvailable - Unknown command status 1"}, 0x01},
      {[this] { api.checkCard(); }, "7A 1000780000", {{0x7B, {6}}}, {"ReturnCheckCardResult 5 {}"}},
      {[this] { api.checkCard(); },
       "7A 1000780000",
       {{0x7B, {0}, 0x80}},
       {"Error 12 ErrorType_CommandNotAvailable - Unknown command status 2-FF"}},
      {[this] { api.nfcDataExchange("0A", 1); }, "3E 1000010A", {{0x3B, hex("0001AA")}}, {}},
  };
  // Done once for all rows, so that each row's command stands alone in sent().
  identify();
  for (const Case& exchange : cases) {
    SCOPED_TRACE(exchange.command);
    answerWith(exchange.answers, exchange.status);
    exchange.request();
    // The whole window runs even when a line has come early, so an extra line fails the row as
    // well.
    EXPECT_EQ(heardWithin(1400ms), exchange.heard);
    EXPECT_THAT(sent(), ElementsAre(exchange.command));
    // A refused or damaged answer must free the engine too, or the next row's request could not
    // start.
    EXPECT_TRUE(isIdle());
  }
}

// The requests go in the order of their keys, not as written here. The length counts what follows
// it: 01, seven bytes of time and 00A4 make 0A, and 01, 2014 and 00B2 make 05. The same scripted
// answer serves both, its trailing EE is left out, and the application hears one result for the
// whole batch.
TEST_F(OldReaderTest, BatchOfApdusGoesOneAtATime) {
  identify();
  answerWith({{0x77, checked("2100 9000 EE")}});
  api.zoderBatchExchangeApdu(
      Value::Map{{"2", Value::List{"01", "2014", "00B2"}}, {"1", Value::List{"1", "20141231235959", "00A4"}}});
  EXPECT_THAT(heardWithin(3s), ElementsAre("ReturnZoderBatchExchangeApduResult {1=9000 2=9000}"));
  EXPECT_THAT(sent(), ElementsAre("76 1021FF0000000A012014123123595900A4", "76 1021FF0000000501201400B2"));
}

TEST_F(OldReaderTest, PresenceCheckGivesUpAfterTwoResendsWithoutAnError) {
  identify();
  reader.configure([](auto& settings) { settings.isSilent = true; });
  api.isDeviceHere();
  EXPECT_THAT(heardWithin(5s), ElementsAre("DeviceHere no"));
  // The first command and its two resends. The silence is itself the answer "no", so no error line
  // goes with it.
  EXPECT_EQ(sent(), Lines(3, "08 10"));
}

TEST_F(OldReaderTest, MessageOfAnAbandonedTransactionMakesTheCardCheckGoAgain) {
  identify();
  reader.configure([this](auto& settings) {
    // The flag lives in the closure and outlasts the call. The first command gets the stray
    // message 11 and no acknowledgement; the exchange returns true for it and false from then on,
    // which hands later commands back to the simulated reader's normal handling.
    settings.intercept = [this, isBusy = true](const Frame&) mutable {
      if (isBusy) reader.send({0x11, {0x00}});
      return std::exchange(isBusy, false);
    };
  });
  reader.insert();
  api.checkCard();
  EXPECT_THAT(heardWithin(3s), ElementsAre("ReturnCheckCardResult 1 {}"));
  // The repeated card check goes out without the timeouts of the first.
  EXPECT_THAT(sent(), ElementsAre("7A 1000780000", "7A 10"));
}

}  // namespace
}  // namespace tessaro::navok

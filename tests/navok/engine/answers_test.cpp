/*
 * Feeds answers from a simulated reader through the whole stack and compares the calls that come
 * out with lists of text lines. Two tables drive this, one with a recorder on the reader API and
 * one with a recorder on the engine itself; expectCalls() plays each row, lets the run loop work,
 * and checks both the calls and the acknowledgement sent back. Rows run in order on one live link,
 * so some depend on those before them. The remaining tests cover decoded device information and,
 * without a reader, the card data and conversion tables.
 */
#include "tessaro/navok/engine/card_data.h"
#include "tessaro/navok/engine/commands.h"
#include "tessaro/navok/engine/encryption_method.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/engine/tlv_writer.h"
#include "tests/navok/engine/fixture.h"

namespace tessaro::navok {
namespace {

struct Answer {
  std::uint16_t id;
  std::string data;
  Lines calls;
  bool isAcknowledged = false;
};

constexpr bool kAcknowledged = true;

// Each row must leave nothing behind: take() hands over the calls made so far, and the next row
// counts only its own. The wait is spent in full even when no call is expected, so that an
// unwanted one has time to show.
void expectCalls(sim::NavokReader& reader, Recorder& recorder, const std::vector<Answer>& answers) {
  for (const Answer& answer : answers) {
    SCOPED_TRACE(fmt::format("{:04X} {}", answer.id, answer.data));
    const std::size_t earlier = reader.messages().size();
    reader.send({answer.id, hex(answer.data)});
    platform::RunLoop::runFor(600ms);
    EXPECT_EQ(recorder.take(), answer.calls);
    // The flag adds 0 or 1, so an acknowledgement too many fails as surely as a missing one. The
    // check is fatal because back() below is this row's reply only if the count is right.
    ASSERT_EQ(reader.messages().size(), earlier + answer.isAcknowledged);
    if (answer.isAcknowledged) {
      // An answer 0102 is acknowledged with 8103.
      EXPECT_EQ(reader.messages().back().id, 0x8001 + answer.id);
    }
  }
}

using Answers = ReaderTest;

TEST_F(Answers, ReachTheApplication) {
  const std::string unknown = "Error 0 ErrorType_UnknownCommandStatus ";
  // Also empties the recorder, so the KSN call made here does not count against the first row.
  startIdentified();
  // DF59 decides which call answer 0011 becomes; 8100 stands for the cancelled card check. A
  // missing DE is read differently by command: 0253 reports no, 0287 yes. The log entries of 027E
  // are gathered over several answers, and an empty DF7F delivers them, so those three rows belong
  // together. In 020A two zero bytes separate the names. Result codes are mapped, not copied: DF2A
  // 14 is 20 but gives 14. An unknown or empty DF2A reports an error and then result 1, while an
  // absent one gives result 1 alone.
  expectCalls(
      reader, *app,
      {
          {0x0010, "", {}},
          {0x9999, "", {"Error 7 ErrorType_CommError: Command not available, please update API."}},
          {0x0239, "DF0501A1 DF3101B2 D801C3", {"ReturnKsn {csn=B2 pinKsn=A1 uid=C3}"}},
          {0x0006, "", {"RequestClearDisplay"}, kAcknowledged},
          {0x0008, "DF0D011A", {"RequestDisplayText 25"}, kAcknowledged},
          {0x0008, "DF0D011F", {"RequestDisplayText 26"}, kAcknowledged},
          {0x0008, "DF0D0124", {"RequestDisplayText 15"}, kAcknowledged},
          {0x0008, "DF0D011C", {}, kAcknowledged},
          {0x0008, "", {"RequestDisplayText 13"}, kAcknowledged},
          {0x023E, "", {"WaitingForCard", "WaitingForCard 3"}, kAcknowledged},
          {0x023E, "DF0E0104", {"WaitingForCard", "WaitingForCard 2"}, kAcknowledged},
          {0x0011, "DF59028100", {"ReturnCancelCheckCardResult yes"}},
          {0x0011, "DE0101 DF59028100", {"ReturnCancelCheckCardResult no"}},

          {0x0102, "5A0434373631", {"ReturnCheckCardResult 0 {PAN=4761}"}, kAcknowledged},
          {0x0102,
           "DF500103 DF510104 5F30020201 DF82790150 DF0B01AA DF1101BB CD020010 5F2002C94C DF410103",
           {"ReturnCheckCardResult 10 {cardholderName=ÉL mac=BB serviceCode=020 track1Length=80 trackEncoding=BCD}"},
           kAcknowledged},
          {0x0102, "DF5001FC DF410154 CD0110", {"ReturnCheckCardResult 5 {}"}, kAcknowledged},
          {0x0102, "DF500102 DF510101", {}, kAcknowledged},
          {0x0102, "DF5001F9", {"Error 0 ErrorType_InvalidInput - Key error (0102)"}, kAcknowledged},
          {0x0102, "DF500177", {unknown + "0102-02-77"}, kAcknowledged},
          {0x0102,
           "DF822D0107 DF827C021003",
           {"Error 0 Invalid Input Code 7 - Encrypted Key Wrong Length Expected key length is 16 byte. Expected KCV "
            "length is 3 byte."},
           kAcknowledged},
          {0x0230, "DF4603C4014F", {"ReturnEmvCardDataResult C4014F"}, kAcknowledged},
          {0x0276, "DF7E021234", {"ReturnEmvCardBalance 1234"}, kAcknowledged},
          {0x027E, "DF7F01AA", {}, kAcknowledged},
          {0x027E, "DF7F01BB", {}, kAcknowledged},
          {0x027E, "DF7F00", {"ReturnEmvLoadLog [AA, BB]"}, kAcknowledged},

          {0x020A, "DF270C 4D4153544552 0000 56495341", {"RequestSelectApplication [MASTER, VISA]"}, kAcknowledged},
          {0x0232, "DF4701AB", {"RequestVerifyID AB"}, kAcknowledged},
          {0x0226, "DF2A0106", {"ReturnTransactionResult 6 {}"}, kAcknowledged},
          {0x0226, "DF2A0109", {"ReturnTransactionResult 9 {}"}, kAcknowledged},
          {0x0226, "DF2A010D", {"ReturnTransactionResult 13 {}"}, kAcknowledged},
          {0x0226, "DF2A0114", {"ReturnTransactionResult 14 {}"}, kAcknowledged},
          {0x0226, "DF2A0120", {unknown + "DF2A(20)", "ReturnTransactionResult 1 {}"}, kAcknowledged},
          {0x0226, "DF2A00", {unknown + "DF2A()", "ReturnTransactionResult 1 {}"}, kAcknowledged},
          {0x0226, "", {"ReturnTransactionResult 1 {}"}, kAcknowledged},

          {0x0251, "DE0100 DF420112 DF13023B65 DF0601FF", {"ReturnPowerOnIccResult yes FF 3B65 12"}},
          {0x0253, "", {"ReturnPowerOffIccResult no"}},
          {0x0255, "DE0100 DF15029000 DF43020010", {"ReturnApduResult yes 9000 10"}},
          {0x0261, "DE0100", {}},
          {0x0237,
           "CE01AA DF0501BB DF822D0163",
           {"ReturnEncryptPinResult {epb=AA errorMessage=Invalid Input Code 99 - Invalid input. ksn=BB}",
            "ReturnEncryptPinResult AA BB"}},
          {0x0112,
           "DE0100 DF1F01AA DF0601BB",
           {"ReturnEncryptDataResult AA BB", "ReturnEncryptDataResult {encData=AA isSuccess=yes ksn=BB}"},
           kAcknowledged},
          {0x0C37, "01", {"ReturnInjectMasterKeyResult no Failed to set TKEK."}},

          {0x0271, "DF540100 E0039C0104", {"ReturnReadTerminalSettingResult 0 9C0104"}},
          {0x0271, "DF540103", {"ReturnReadTerminalSettingResult 4 "}},
          {0x0273, "DF550103", {"ReturnUpdateTerminalSettingResult 1"}},
          {0x0273, "DF550104", {"ReturnUpdateTerminalSettingResult 4"}},
          {0x0273, "DF550109", {unknown + "DF55(09)", "ReturnUpdateTerminalSettingResult 2"}},
          {0x0281, "", {"ReturnCAPKList []"}},
          {0x0283,
           "FF824222 DF824A0101 DF824B01A0 9F220192 DF82500104 DF824D0103 DF824E01CC DF824F01DD",
           {"ReturnCAPKDetail 01/A0/92/04/03/CC/DD"}},
          {0x0283, "", {"ReturnCAPKDetail none"}},
          {0x0285, "DF824A0131", {"ReturnCAPKLocation 31"}},
          {0x0287, "", {"ReturnUpdateCAPKResult yes"}},
          {0x0289, "FF824008 DF240101 9F0601A0 FF824004 DF240102", {"ReturnEmvReportList {01=A0}"}},
          {0x028B, "9F0601A0", {"ReturnEmvReport 9F0601A0"}},
      });
  // No row expects a call for this value, so the console is the only place where the failed
  // mapping shows.
  EXPECT_THAT(console.lines(), ::testing::Contains("ERROR - API Enum Mapping Error C05 (52)"));
}

TEST_F(EngineTest, AnswersThatTheApiDoesNotOfferReachTheEnginesDelegate) {
  // An amount is announced twice, once as separate strings and once as a map.
  const auto amount = [](std::string text, std::string code) {
    return Lines{fmt::format("ReturnAmount {} {}", text, code),
                 fmt::format("ReturnAmount {{amount={} cashback= currencyCode={}}}", text, code)};
  };
  // 5F36 gives the number of decimals: 1234 with 02 becomes 12.34, and 05 with 03 is padded to
  // 0.005. Without it the digits stay whole. The phone number accepts ASCII digits and plain digit
  // values side by side, so 31 32 09 reads 129. Answer 0011 again depends on DF59: 8202 ends
  // amount entry, 823A gives phone result 3, and 8104 with DE 01 leads to no call.
  expectCalls(
      reader, *owner,
      {
          {0x0204, "9F0206000000001234 5F2A020840 5F360102", amount("12.34", "840"), kAcknowledged},
          {0x0204, "9F020105 5F360103", amount("0.005", ""), kAcknowledged},
          {0x0204, "9F02020500", amount("500", ""), kAcknowledged},
          {0x0204, "9F0203001234 5F360104", amount("00.1234", ""), kAcknowledged},
          {0x0208, "DE0100", {"ReturnAmountConfirmResult yes"}, kAcknowledged},
          {0x0203, "", {}},
          {0x0203, "DE0101", {"ReturnEnableInputAmountResult no"}},
          {0x0011, "DF59028202", {"ReturnDisableInputAmountResult yes"}},
          {0x0105, "", {"RequestPinEntry 0"}},
          {0x0212, "DF82050101", {"RequestPinEntry 1"}, kAcknowledged},
          {0x0106,
           "DF510105 CE01AA DF0501BB",
           {"ReturnPinEntryResult 6 {epb=AA ksn=BB}", "ReturnPinEntryResult 6 AA BB"},
           kAcknowledged},
          {0x0210, "DF510107", {"Error 0 ErrorType_InvalidInput: Invalid input in startPinEntry."}, kAcknowledged},
          {0x0011, "DE0101 DF59028104", {}},
          {0x023C, "DF560100 DF2D03313209", {"ReturnPhoneNumber 0 129"}, kAcknowledged},
          {0x0011, "DF5902823A", {"ReturnPhoneNumber 3 "}},
          {0x0307, "DE0101", {"ReturnInjectSessionKeyResult no Failed"}},
          {0x0033, "", {"ReturnEnableBluetoothByAudioResult yes"}},
          {0x0109, "DF350101 DF520102", {"ReturnPrintResult 2", "WaitingReprintOrPrintNext"}},
          {0x0109, "DF350100", {"PrintDataCancelled"}},
          {0x010A, "DF1A0101 DF1B0110", {"RequestPrintData 16 yes"}, kAcknowledged},
          {0x010A, "DF82220101", {"Error 8 ErrorType_CommError: 010A index error"}, kAcknowledged},
          {0x010C, "DF520104", {"ReturnPrintResult 4"}, kAcknowledged},
          {0x0118, "DF82160101", {"PrintDataCancelled"}, kAcknowledged},
      });
}

TEST_F(Answers, DeviceInformationIsDecoded) {
  startIdentified();
  // This has to follow startIdentified(), since from here on every command gets this answer,
  // including the one that asks for the KSN.
  answerWith({{0x0001, hex("D3020100 D70131 DF100132 D9024B00 DA0101 DB0100 DF4003010001")}});
  api.getDeviceInfo();
  runFor(1s);
  // DF8239 holds the text 3.45 and takes precedence over D9, which is the same as before. The
  // one-byte DF40 gives no for all three tracks, whereas charging and USB, which are not sent, are
  // left out of the result.
  answerWith({{0x0001, hex("D9024B00 DF823904332E3435 DF400101")}});
  api.getDeviceInfo();
  runFor(1s);
  EXPECT_THAT(app->lines, ElementsAre("ReturnDeviceInfo {batteryLevel=4.129 batteryPercentage=100 coprocessorVersion=2 "
                                      "firmwareVersion=1 isCharging=yes isSupportedTrack1=yes isSupportedTrack2=no "
                                      "isSupportedTrack3=yes isUsbConnected=no mainProcessorVersion=1 productID=0100}",
                                      "ReturnDeviceInfo {batteryLevel=3.45 batteryPercentage=1 isSupportedTrack1=no "
                                      "isSupportedTrack2=no isSupportedTrack3=no}"));
}

TEST(CardData, ZeroFilledFieldsAreEmptiedAndFormat65BringsItsOwnTags) {
  // The two track 2 lengths differ only in the case of one letter and are treated apart:
  // track2Length stays as it came, track2length disappears. The AA under D1 does not reach the
  // result, where encTrack2 is empty.
  const Value::Map packet60{{"formatID", "60"},     {"track2Length", "0"},   {"track2length", "0"},
                            {"expiryDate", "0000"}, {"serviceCode", "0000"}, {"PANLength", 0},
                            {"maskedPAN", "000000"}};
  EXPECT_EQ(decodeCardData({{"D1", "AA"}}, packet60), (Value::Map{{"formatID", "60"},
                                                                  {"track2Length", "0"},
                                                                  {"encTrack2", ""},
                                                                  {"expiryDate", ""},
                                                                  {"serviceCode", ""},
                                                                  {"PAN", ""},
                                                                  {"maskedPAN", ""}}));
  // For format 65 the KSN comes from DF07 in the packet itself, and C4 from the other tags has no
  // effect.
  EXPECT_EQ(decodeCardData({{"C4", "39"}}, Value::Map{{"formatID", "65"}, {"DF07", "FF"}}),
            (Value::Map{{"formatID", "65"}, {"ksn", "FF"}}));
  EXPECT_EQ(decodeCardData({{"DF03", "39"}}, Value::Map{{"formatID", "61"}}),
            (Value::Map{{"formatID", "61"}, {"maskedPAN", "9"}}));
}

TEST(Tables, GiveTheReadersValues) {
  // A step includes its upper end: 3.500 is still 2 and 3.501 is 3. Text that is not a number
  // gives 0.
  for (const auto& [volts, percentage] :
       {std::pair{"3.397", "0"}, {"3.500", "2"}, {"3.501", "3"}, {"4.11", "99"}, {"4.2", "100"}, {"4V", "0"}}) {
    EXPECT_EQ(batteryVoltageToPercentage(volts), percentage) << volts;
  }

  const auto global = [](int value) { return static_cast<GlobalEmvEnum>(value); };
  const EncryptionMethod method{global(14), global(18), global(6), global(21), global(25), global(29)};
  EXPECT_EQ(encodeEncryptionMethod(method), 0x5530);
  EXPECT_EQ(decodeEncryptionMethod(0x5530), method);
  // With all bits set, decoding still fills all six fields.
  EXPECT_EQ(decodeEncryptionMethod(0xFFFF),
            (EncryptionMethod{global(16), global(18), global(8), global(23), global(27), global(29)}));

  for (const auto& [value, converted] :
       {std::pair{51, 5}, {52, 0}, {53, 6}, {71, 24}, {174, 38}, {199, 3}, {202, 1}, {210, 0}}) {
    EXPECT_EQ(convertGlobalEmvEnumToEmvDeviceEnum(global(value)), converted) << value;
  }
  EXPECT_EQ(convertEmvDeviceEnumToGlobalEnum_CurrencyCharacter(38), global(174));
  // The count changes with the command table and has to be adjusted along with it.
  EXPECT_EQ(GetCmdSetDict().size(), 161U);
  EXPECT_FALSE(getCommandByCommandID(0x0050));
  EXPECT_EQ(getTagIdByTagName("CAPK_rid"), "DF824B");
  // An unknown tag keeps its value under an empty name.
  EXPECT_EQ(getTlvDictWithKeyName({{"DF21", "01"}, {"99", "02"}}), (Value::Map{{"orderID", "01"}, {"", "02"}}));
}

}  // namespace
}  // namespace tessaro::navok

/*
 * Feeds literal values and byte strings to the old firmware's codec and compares the results, with
 * no reader plugged and no time run. The command tests walk the table from names to bytes. The
 * payload tests turn settings into the bytes of a command, and a refusal is compared by its fault
 * number and message. The answer tests go the other way, from the reader's bytes to named values.
 * The functions are called directly and the tests share no state, so their order is free.
 */
#include <fmt/format.h>

#include "sim/kit/fixture.h"
#include "tessaro/core/encoding.h"
#include "tessaro/navok/old_firmware/answers.h"
#include "tessaro/navok/old_firmware/commands.h"
#include "tessaro/navok/old_firmware/payloads.h"

namespace tessaro::navok::old_firmware {
namespace {

using sim::hex;

/// The bytes, or the fault's number and the end of its message.
std::string shown(const Checked<Bytes>& payload) {
  // A message with neither '_' nor ':' is kept whole, because npos + 1 wraps to 0. After a colon
  // the message's own space remains, so those expectations have two spaces after the number, as in
  // "48  Invalid amount.", while "47 NotNumeric" was cut at an underscore.
  if (payload) return toHexUpper(*payload);
  const std::string& message = payload.error().message;
  return fmt::format("{} {}", static_cast<int>(payload.error().type), message.substr(message.find_last_of("_:") + 1));
}

TEST(OldFirmwareCommands, EachNameEndsInTheByteItStandsFor) {
  const CommandTable table = GetCmdSetDict();
  // A command added to or removed from the table must change this count too.
  EXPECT_EQ(table.size(), 82U);
  for (const auto& [name, id] : table) {
    const std::string_view suffix = std::string_view(name).substr(name.find_last_of('_') + 1);
    // The one name that the reader's makers wrote without "0x".
    const std::string_view prefix = name == "kCmdSet_ClearDisplayMessage_23" ? "" : "0x";
    const std::string expected = fmt::format("{}{:02X}", prefix, static_cast<unsigned>(id));
    EXPECT_EQ(suffix, expected) << name;
  }
  EXPECT_FALSE(table.contains("kCmdSet_ClearDisplayMessage_0x23"));
  EXPECT_FALSE(table.contains("kCmdSet_GetNewDeviceInfo_0x50"));
  // Names are the keys, so two of them may share the byte 0x87; a lookup by byte alone can't tell
  // them apart.
  EXPECT_EQ(table.at("kCmdSet_StartEMVResult_0x87"), 0x87);
  EXPECT_EQ(table.at("kCmdSet_StartEmvWithOtherData_0x87"), 0x87);
  EXPECT_EQ(table.at("kCmdSet_APDU_Receive_0x79"), 0x79);
  // A byte that names no command is not taken from the reader.
  for (const CommandId unknown : {CommandId{0x01}, CommandId{0x10}, CommandId{0xFF}})
    EXPECT_EQ(findCommand(unknown), nullptr);
}

TEST(OldFirmwarePayloads, Amounts) {
  struct Case {
    const char* amount;
    const char* cashback;
    const char* currency;
    int type;
    const char* expected;
  };
  for (const Case& row : std::initializer_list<Case>{
           {"10", "5,5", "840", 91, "000000001000000000000550084002"},
           {"1000", "0", "0392", 89, "000000001000000000000000039204"},
           {"1.234", "0", "048", 7, "0000000012340000000000000048FF"},
           {"0", "9", "840", 90, "000000000000000000000000084008"},
           {"0", "0", "840", 96, "00000000000000000000000008405A"},
           {"1", "0", "840", 92, "50 NoAcceptAmountForThisTransactionType"},
           {"1", "0,5", "840", 89, "51 NotAcceptCashbackForThisTransactionType"},
           {"0", "0", "840", 89, "48  Amount must be larger than zero."},
           {"1", "0", "840", 91, "48  Cashback must be larger than zero."},
           {"10000000000", "0", "840", 89, "48  Invalid amount."},
           {"9999999999.99", "0.01", "840", 91, "48  Invalid amount + cashback."},
           {"12,345", "0", "840", 89, "49  Invalid decimal places. Maximum decimal places of currency code 840 is 2."},
           {"1.2.3", "0", "840", 89, "49  Only accept one '.' or ','."},
           {"12a", "0", "840", 89, "47 NotNumeric"},
           {"1", "0", "84a", 89, "49  Invalid currencyCode 2"},
           {"1", "0", "12345", 89, "49  Invalid currencyCode 1"},
           {"1", "0", "00840", 89, "49  Invalid currencyCode 1"},
           {"1", "0", "84", 89, "49  [currencyCode length] < 3"},
           {"1", "0", "001", 89, "46  '001'."},
       }) {
    const Value amount = Value::Map{{"amount", row.amount},
                                    {"cashbackAmount", row.cashback},
                                    {"currencyCode", row.currency},
                                    {"transactionType", row.type}};
    // The settings are printed on failure, since the rows have no names.
    EXPECT_EQ(shown(amountPayload(amount)), row.expected) << amount.description();
  }
}

// Each case replaces or adds one key in settings that are otherwise valid, so a fault can only
// come from that key. The time travels as one binary byte per pair of digits: 14 12 31 23 59 59
// becomes 0E0C1F173B3B.
TEST(OldFirmwarePayloads, StartWithSettings) {
  const auto startWith = [](std::string_view key, const Value& value) {
    Value settings =
        Value::Map{{"terminalTime", "141231235959"}, {"setAmountTimeout", 1},     {"checkCardTimeout", 2},
                   {"selectApplicationTimeout", 3},  {"onlineProcessTimeout", 4}, {"finalConfirmTimeout", 65535}};
    settings.set(key, value);
    return shown(startWithData(settings, std::nullopt).map([](const StartWithData& start) { return start.payload; }));
  };
  // The timeouts take two bytes each, so 65535 is the largest that fits and 65536 is refused
  // below. The order ID follows its own length, 02 for ABCD.
  EXPECT_EQ(hex(startWith("orderID", "ABCD")), hex("10 00 0E0C1F173B3B 00 01 0001 0002 0003 0004 FFFF 02ABCD 00"));
  EXPECT_EQ(startWith("terminalTime", "1412312359"), "46  Invalid terminalTime");
  EXPECT_EQ(startWith("setAmountTimeout", nullptr), "46  Invalid setAmountTimeout");
  EXPECT_EQ(startWith("checkCardTimeout", 65536), "46  Invalid checkCardTimeout");
  EXPECT_EQ(startWith("randomNumber", "ABC"), "46  Invalid hex format 1");
  // 512 digits are 256 bytes, one more than the single length byte can count.
  EXPECT_EQ(startWith("orderID", std::string(512, 'A')), "46  Invalid hex format 2");
  EXPECT_EQ(startWith("emvOption", 4), "46  Invalid emvOption");
}

TEST(OldFirmwarePayloads, PiecesAreAtLeastOneAndAtMost255) {
  // Empty data still makes one piece, with the header 10, the total 01 and the number 01.
  EXPECT_EQ(piecePayloads({}).value(), std::vector<Bytes>{hex("100101")});
  // A piece holds 240 bytes and the total must fit in one byte: 255 * 240 = 61200, and one byte
  // more would need a 256th piece.
  EXPECT_EQ(piecePayloads(Bytes(61200)).value().size(), 255U);
  EXPECT_FALSE(piecePayloads(Bytes(61201)));
}

// The fields are FF61, a length of two bytes, the data and a check byte, so 0002 covers 0A0B. The
// fault comes back as ordinary text in place of the data, and callers must compare for it. Text
// that lacks the upper-case FF61 or is too short for a check byte is returned unchanged.
TEST(OldFirmwareAnswers, Format61) {
  EXPECT_EQ(validateFormat61("FF6100020A0BAB"), "0A0B");
  for (const char* damaged : {"FF6100020A0BAC", "FF6100030A0BAB", "FF61FFFF00"}) {
    EXPECT_EQ(validateFormat61(damaged), "Invalid FID 61 checksum") << damaged;
  }
  for (const char* other : {"ff6100020a0bab", "FF6100000", ""}) EXPECT_EQ(validateFormat61(other), other);
}

TEST(OldFirmwareAnswers, DeviceInformation) {
  const auto info = [](const std::string& firmware, const std::string& rest) {
    return Value(parseDeviceInfo(hex("EE 17 0102 0304" + firmware + "00 01 4000" + rest)).value());
  };
  EXPECT_EQ(info("0803", ""), Value(Value::Map{{"hardwareVersion", "1.2"},
                                               {"bootLoaderVersion", "3.04"},
                                               {"firmwareVersion", "8.3"},
                                               {"isUsbConnected", false},
                                               {"isCharging", true},
                                               {"batteryLevel", "3.523"},
                                               {"batteryPercentage", ""},
                                               {"isSupportedTrack1", false},
                                               {"isSupportedTrack2", true},
                                               {"isSupportedTrack3", true}}));
  // The letter 41 is appended as A, followed by the payload's first byte, EE. The unprintable 05
  // is appended without that second suffix.
  EXPECT_EQ(info("0803", "41")["firmwareVersion"], "8.3.A.EE");
  EXPECT_EQ(info("0803", "05")["firmwareVersion"], "8.3.\x05");

  const std::string fixedCsn(20, '7');
  const std::string upToCsn = "41 10" + std::string(100, '0') + fixedCsn;
  // A byte after the serial number takes the place of EE in the version.
  EXPECT_EQ(info("0900", upToCsn + "02 ABCD 1F")["firmwareVersion"], "9.0.A.1F");
  EXPECT_EQ(info("0900", upToCsn + "02 ABCD 1F")["csn"], "ABCD");
  // The length 09 promises more than the two bytes that follow, so the fixed serial number stays.
  EXPECT_EQ(info("0900", upToCsn + "09 ABCD")["csn"], fixedCsn);
}

TEST(OldFirmwareAnswers, PinKsnWithoutAKeySetBorrowsThatOfTheEmvKey) {
  const Bytes payload = hex("88888812345678901234" + std::string(20, '2') + "FFFF" + std::string(40, '3'));
  // The last seven bytes of the first field, 12345678901234, are kept, and its leading 888888
  // comes out as FFFF01.
  EXPECT_EQ(parseKsns(payload).at("pinKsn"), "FFFF0112345678901234");
  // One byte fewer than the 42 above yields an empty map, not a partial one.
  EXPECT_TRUE(parseKsns(ByteView(payload).first(41)).empty());
}

}  // namespace
}  // namespace tessaro::navok::old_firmware

/*
 * Checks the pad protocol at two levels. The first tests need no pad: they compare built commands
 * with exact bytes, feed whole and damaged replies to the parsers, and turn configuration text
 * into binary images. The later ones drive the payment code against a simulated pad, from stored
 * files through connecting to displayed text, and with replies that must end the check.
 */
#include "sim/derarevi/bluepad50.h"

#include "tessaro/derarevi/model/payment_settings.h"
#include "tessaro/derarevi/pinpad/bluepad50/commands.h"
#include "tessaro/derarevi/pinpad/bluepad50/file_parser.h"
#include "tessaro/derarevi/pinpad/bluepad50/responses.h"
#include "tests/derarevi/payments/fixture.h"

namespace tessaro::derarevi {

namespace {

using namespace Bluepad50Commands;
using namespace Bluepad50FileParser;
using namespace Bluepad50Responses;
using sim::Bluepad50Pad;
using sim::hex;
using Bluepad50WireTest = sim::SimulatedTest;

TEST_F(Bluepad50WireTest, CommandsHaveTheirBytes) {
  // This is the well-known check value of the XMODEM variant of CRC-16.
  EXPECT_EQ(Bluepad50Utils::getMessageCRCFromData(asBytes("123456789")), 0x31C3);
  AuthResponse approved{{.onlineResultCode = OnlineResult::approved}};
  // The 00 and FF before the script are filler between tags and don't reach the command, which
  // begins its data with 7101AA.
  approved.iccTags = {CEXIccTag::iccTagWithTag("IssuerScriptData", "00FF7101AA"),
                      CEXIccTag::iccTagWithTag("0X91", "0102")};
  AuthResponse byAcquirer = approved;
  byAcquirer.authorisationEntity = AuthorisationEntity::acquirer;
  // A command is four header bytes, a two-byte length and the data. The file offset 0x012345 is
  // split: 0123 goes in the header and 45 leads the data, making three bytes four. Amounts are
  // added before encoding, so 1234 and 100 give 1334.
  const std::pair<OptionalCommand, std::string_view> cases[]{
      {getDisplayTextCommand(Texts{"", "AB"}, 0), "D1020001 0007 0003414200FF01"},
      {getSetDateAndTimeCommand(platform::wallTime()), "D1030000 000D E00B 9A03260315 9F2103150359"},
      {getSetLanguageCommand("en"), "D1070000 0006 E004C102656E"},
      {getGratuityCommand(2, "£"), "D1060000 0011 E00F C101C1 C20102 C301A3 C40100 C50100"},
      {getWriteFileCommand(hex("AABBCC"), 0x012345), "00D60123 0004 45AABBCC"},
      {getStartTransactionCommand({1234, 100, 1, "826", "840"}),
       "D0D00000 0023 E021 9F0206000000001334 9A03260315 9F2103150359 9C0100 5F2A020826 9F1A020840"},
      {getStartContactlessTransactionCommand({5, 0, 2, "826", "840", true}),
       "D0D30000 0029 E027 9F0206000000000005 9A03260315 9F2103150359 9C0120 9F3303E008C8 5F2A020826 9F1A020840"},
      {getContinueEMVTransactionCommand(15, approved), "D0D10000 000D E00B 7101AA 91020102 8A023030"},
      {getContinueEMVTransactionCommand(14, approved), "D0D10000 0000"},
      {getContinueEMVTransactionCommand(15, byAcquirer), "D0D10000 0000"},
  };
  for (const auto& [command, bytes] : cases) EXPECT_EQ(command.value().message, hex(bytes)) << bytes;

  EXPECT_FALSE(getDisplayTextCommand(Texts{std::string(251, 'x')}, 0));
  EXPECT_FALSE(getDisplayTextCommand(Texts{"Łódź"}, 0));
  // The amount field holds twelve digits and this number has thirteen.
  EXPECT_FALSE(getStartTransactionCommand({1'000'000'000'000, 0, 1, "826", "840"}));
  EXPECT_FALSE(getStartTransactionCommand({1, 0, 1, "82", "840"}));
}

TEST_F(Bluepad50WireTest, ParsersStayInsideTheMessage) {
  EXPECT_EQ(processGetDateTimeResponse(hex("9000000E E10C 9A0420191220 9F2103143005")),
            platform::toWallTime({2019, 12, 20, 14, 30, 5}));
  EXPECT_EQ(processGratuityResponse(hex("90000008 E106 C104000001F4")), 500);
  EXPECT_EQ(processGratuityResponse(hex("90000005 E103 C10104")), std::nullopt);
  EXPECT_EQ(processIccTagsTemplate(hex("90000005 E403 9C0120")).at(0).tag, "0x9c");
  // In turn: a cut header, a tag without a length, a length of 127 with three bytes present, and a
  // four-byte length of FFFFFFFF, which could overflow careless bounds arithmetic.
  for (const auto* damaged : {"90", "90000005 E4", "90000005 E47F 9C0120", "90000005 E484FFFFFFFF"}) {
    EXPECT_TRUE(processIccTagsTemplate(hex(damaged)).empty()) << damaged;
    EXPECT_EQ(processKeyStatusResponse(hex(damaged)), std::nullopt);
  }
}

TEST_F(Bluepad50WireTest, FilesBecomeImages) {
  // Spaces inside a value are dropped, and the version goes into its own EA template after E4, so
  // it isn't counted in the ten bytes (0a).
  EXPECT_EQ(convertToTemplate("9F1A 0826\n5F2A 08 26\nVersion 1.0.2.7", "e4"),
            "e40a9F1A0208265F2A020826EA06CA0401000207");
  EXPECT_EQ(getFileBytes("# note\n-\nversion 1.0.0.0", "e4"), hex("E400 E400 EA06CA0401000000"));
  for (const auto* broken : {"9F1A 0826", "Version 1.2.3", "Version 1.2.3.256", "9F1A 082\nVersion 1.0.0.0",
                             "9F1A2B3C4D 00\nVersion 1.0.0.0", "9F1A\nVersion 1.0.0.0"}) {
    EXPECT_EQ(getFileBytes(broken, "e4"), std::nullopt) << broken;
  }
  for (const auto* broken : {"- E1E2\n9F1A 0826", "- E1\n9F1A", "- E1\n9F1A2B3C4D 00", "- E1\n9F1A 082"}) {
    EXPECT_EQ(getContactlessConfig(broken), std::nullopt) << broken;
  }
  // The argument is hex text, two characters to a byte: 254 characters are 127 bytes, the last
  // length that fits the short form.
  for (const auto& [characters, length] : {std::pair{254, "7f"}, {256, "8180"}, {510, "81ff"}, {512, "820100"}}) {
    EXPECT_EQ(getHexLength(std::string(characters, '0')), length) << characters;
  }
  // A double dash nests a template in the single-dash one before it, so the second E1 counts its
  // own five bytes plus seven for E2, giving 0C. E9 has no parent yet and is dropped.
  const auto images =
      getContactlessConfig("-- E9\n- E1\n9F06 A000000004\nDF8117 60\n- E1\nDF8117 60\n-- E2\n9F1A 0826").value();
  EXPECT_EQ(images.sale, hex("E10D 9F0605A000000004 DF81170160 E10C DF81170160 E205 9F1A020826"));
  // For refunds DF8117 turns to 00 in the E1 that has a 9F06, while the E1 without one keeps 60.
  EXPECT_EQ(images.refund, hex("E10D 9F0605A000000004 DF81170100 E10C DF81170160 E205 9F1A020826"));
  const auto limits = getContactlessConfig("- E1\n9F06 A0000000041010\nDF8123 000000010000\nDF8121 0000000000").value();
  EXPECT_EQ(limits.refund, hex("E11D 9F0607A0000000041010 DF812306000000000000 DF812105FFFFFFFFFF"));
}

class Bluepad50Test : public PaymentsTest {
 protected:
  Bluepad50Test() { pad.plugIn(); }
  Bluepad50Pad pad;
};

TEST_F(Bluepad50Test, ConnectsLoadsItsFilesAndShowsText) {
  paymentSettings().with([](PaymentSettings& settings) {
    settings.bluepad50Templates["emv.txt"] = 0xE4;
    settings.bluepad50Templates["ctls.txt"] = 0xE8;
  });
  open("DBP0417");
  // 295 bytes need the two-byte length 820127; with tag and length the template holds 300, hence
  // 82012C.
  const std::string text = "DF01 " + std::string(2 * 295, 'A') + "\nVersion 1.0.2.7";
  ASSERT_EQ(code(SQLiteHelper().insertFile({"emv.txt", "1", toBytes(text), "emv.txt", "configuration", "datecs"})), 0);
  const std::string contactless = "- E1\n9F06 A0000000041010\nDF8117 60";
  ASSERT_EQ(code(SQLiteHelper().insertFile(
                {"ctls.txt", "1", toBytes(contactless), "ctls.txt", "configuration_contactless", "datecs"})),
            0);
  restart();
  // Replies arrive one byte at a time, so the driver has to assemble them from many reads.
  pad.splitReads(1);
  EXPECT_EQ(after(mobile()->connectToPinPad(application)), "connected");
  EXPECT_EQ(code(mobile()->displayText("Hello\nŁódź", 0s)), 0);

  auto seen = pad.seen();
  EXPECT_EQ(seen.packets.front(), hex("01 00 D1 01 00 00 00 00 0C 96"));
  EXPECT_EQ(seen.badCrcs, 0);
  EXPECT_EQ(seen.fileWrites, 4);
  EXPECT_EQ(seen.files[0xE8], hex("E10F 9F0607A0000000041010 DF81170160"));
  EXPECT_EQ(seen.files[0xE4],
            ByteWriter{}.bytes(hex("E482012C DF01820127")).fill(0xAA, 295).bytes(hex("EA06CA0401000207")).take());
  // The expected row comes from iconv, independently of the driver's own conversion to ISO-8859-2.
  EXPECT_EQ(seen.displayedRows,
            (std::vector{toBytes("Hello"), toBytes(sim::runCommand("iconv -f UTF-8 -t ISO-8859-2", "Łódź").output)}));
  EXPECT_EQ(after(beginSale()), "card 4003");
}

TEST_F(Bluepad50Test, BadReplyEndsTheCheck) {
  initialise();
  selectPad("DBP0417");
  // In turn: a wrong checksum, a sound frame with status 9F01, a length of 1024 with almost
  // nothing behind it, and an empty reply. The loop doesn't initialise again, so a failed check
  // must leave the next one able to run.
  for (const Bytes& reply :
       {hex("0100 9000 0000 BEEF"), Bluepad50Pad::frame({}, 0x9F01), hex("0100 9000 0400 00"), Bytes{}}) {
    pad.answerNextWith(reply);
    EXPECT_EQ(after(mobile()->pinPadCheck(application)), "checked 4006");
    EXPECT_EQ(after(mobile()->connectToPinPad(application)), "refused 1024");
  }
}

TEST_F(PaymentsTest, PosMateIsListedButNotSupported) {
  // The accessory's name has a space that the selected name lacks.
  sim::Accessory posMate({.name = "PosMate 12", .protocolStrings = {"com.thyron"}});
  posMate.plugIn();
  initialise();
  selectPad("PosMate12");
  EXPECT_EQ(after(mobile()->pinPadCheck(application)), "checked 4003");
}

}  // namespace

}  // namespace tessaro::derarevi

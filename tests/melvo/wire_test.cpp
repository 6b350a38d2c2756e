/*
 * Checks the reader protocol in both directions: commands are built and compared with whole
 * frames, and replies written as bytes are read back into results. A frame is a node byte, a
 * control byte, a length, the content and a check byte, the XOR of all before it. Most result
 * readers are fed through reply(), which frames a body with its status and has a ReplyAssembler
 * join them again.
 */
#include "sim/kit/fixture.h"
#include "sim/melvo/codec.h"
#include "tessaro/melvo/commands.h"
#include "tessaro/melvo/replies.h"

namespace tessaro::melvo {
namespace {

using namespace MPICommandExecutor;
using sim::hex;
using sim::mpi::tlv;
using ::testing::ElementsAre;

using WireTest = sim::SimulatedTest;

// A long body arrives as several frames, so next() is called only once append() has had them all.
MPIResponseData reply(const Bytes& body, std::uint16_t status = sim::mpi::kSuccess) {
  ReplyAssembler assembler;
  assembler.append(sim::mpi::frames({body, status}));
  return assembler.next().value();
}

TEST_F(WireTest, FramesMatchThoseWorkedOutByHand) {
  // With the zone an hour ahead of UTC, 08:07:02 UTC must appear as 090702 in tag 9F21 of the last
  // frame, because a transaction carries local time.
  platform::setLocalTimeZone(60min);
  const auto time = *platform::toWallTime({2025, 3, 5, 8, 7, 2}, platform::Zone::utc);
  // For data 41 42 the length is 07: four header bytes, one count, two data bytes. A read of 256
  // is cut to FC, 252. Offset 300 fits P1 and P2 as 01 2C; 0x12345 does not, so P1 is 81, the top
  // byte with its high bit set, P2 is 23, and 45 follows as data.
  const std::pair<CommandFrame, std::string_view> cases[] = {
      {abortCommand(), "01 00 04 D0 FF 00 00 2A"},
      {abortCommand(kRpiNode), "02 00 04 D0 FF 00 00 29"},
      {MPICommandCreator::commandWithType(0xD2010000, {}, {}, hex("4142")), "01 00 07 D2 01 00 00 02 41 42 D4"},
      {MPICommandCreator::commandWithType(0xD0601000, 0x0F), "01 00 04 D0 60 0F 00 BA"},
      {MPICommandCreator::commandWithCla(0x00, 0xB0, 0, 0, {}, 0xFC), "01 00 05 00 B0 00 00 FC 48"},
      {getConfigurationCommand(), "01 00 04 D0 01 00 00 D4"},
      {readBinaryCommand(1000, 300, 256), "01 00 05 00 B0 01 2C FC 65"},
      {readBinaryCommand(0x20000, 0x12345, 256), "01 00 07 00 B0 81 23 01 45 FC AC"},
      {displayTextCommand("Hello", true, true, true), "01 00 0A D2 01 00 81 05 48 65 6C 6C 6F 1E"},
      {spoolPrintCommand(), "01 00 04 D2 A3 02 00 76"},
      {cardStatusCommand(true, true, true, true, false), "01 00 04 D0 60 0F 00 BA"},
      {p2peStatusCommand(), "01 00 04 EE E0 00 00 0B"},
      {p2peGetEncryptedDataCommand(), "01 00 07 EE E3 00 00 02 5A 57 04"},
      {startTransactionCommand(transactionTemplate(CardInterface::contact, 0, 1234, 826, time)),
       "01 00 28 DE D1 00 00 23 E0 21 9C 01 00 9F02 06 000000001234 5F2A 02 0826 9A 03 250305 9F21 03 090702 "
       "DFA204 01 01 CF"},
  };
  for (const auto& [frame, expected] : cases) EXPECT_EQ(frame, hex(expected)) << expected;
}

TEST_F(WireTest, ArgumentsThatDoNotFitGiveNoFrame) {
  // The length byte ends at 255, which 4 header bytes, 1 count and 250 data bytes fill. An
  // expected length takes one more byte and leaves 249 for data.
  EXPECT_EQ(MPICommandCreator::commandWithCla(0, 0, 0, 0, Bytes(250))->size(), 259u);
  EXPECT_EQ(MPICommandCreator::commandWithCla(0, 0, 0, 0, Bytes(249), 1)->size(), 259u);
  EXPECT_FALSE(MPICommandCreator::commandWithCla(0, 0, 0, 0, Bytes(251)));
  EXPECT_FALSE(MPICommandCreator::commandWithCla(0, 0, 0, 0, Bytes(250), 1));
  EXPECT_TRUE(readBinaryCommand(1 << 24, 0x7FFFFF, 1));
  // The long form uses the high bit of P1 as its marker, so an offset has 23 bits even when the
  // file is larger.
  EXPECT_FALSE(readBinaryCommand(1 << 24, 0x800000, 1));
  EXPECT_FALSE(readBinaryCommand(10, 11, 1));
  EXPECT_TRUE(streamBinaryCommand(false, {}, 0xFFFFFF, 0xFFFFFF, 255));
  EXPECT_FALSE(streamBinaryCommand(false, {}, 1 << 24, 0, 0));
  EXPECT_FALSE(streamBinaryCommand(false, {}, 0, 1 << 24, 0));
  EXPECT_FALSE(streamBinaryCommand(false, {}, 0, 0, 256));
  EXPECT_TRUE(transactionTemplate(CardInterface::contact, 0, 999'999'999'999, 9999, {}));
}

TEST_F(WireTest, TextThatMustBeAsciiAndIsNotGoesWithoutData) {
  EXPECT_EQ(displayTextCommand("OK", false, false, false), hex("01 00 07 D2 01 01 00 02 4F 4B D2"));
  EXPECT_EQ(displayTextCommand("é", false, false, false), hex("01 00 04 D2 01 01 00 D7"));
  EXPECT_EQ(selectFileCommand(0, "é"), hex("01 00 04 00 A4 00 00 A1"));
}

TEST_F(WireTest, FramesAreCutByLengthAndParsedWhateverTheirCheckByte) {
  // The first check byte should be EB, yet the frame is accepted. The last piece announces five
  // bytes and has one, so it is left out. In the control byte, 40 marks an unsolicited reply and
  // 01 a chained one, whose content is all body.
  const auto frames =
      MPIResponseData::splitResponse(hex("01 00 02 6A82 00  01 40 03 AA 9000 78  01 01 03 0A0B0C 0E  01 00 05 00"));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(MPIResponseData::parseResponse(frames[0]).sw(), "6A82");
  const auto event = MPIResponseData::parseResponse(frames[1]);
  EXPECT_TRUE(event.isSuccess() && event.isUnsolicitedResponse());
  EXPECT_EQ(event.copy().body, hex("AA"));
  const auto link = MPIResponseData::parseResponse(frames[2]);
  EXPECT_TRUE(link.isChainResponse() && !link.isSuccess() && !link.sw1);
  EXPECT_EQ(link.body, hex("0A0B0C"));
}

TEST_F(WireTest, AFrameTooShortForItsStatusIsNeverASuccess) {
  for (const char* frame : {"", "90", "01 00 90 00", "01 00 01 90 00"}) {
    EXPECT_FALSE(MPIResponseData::parseResponse(hex(frame)).isSuccess()) << frame;
  }
  ReplyAssembler assembler;
  // The 9000 in the chained block is body, and the closing block is empty, so the joined reply has
  // no status.
  assembler.append(hex("01 01 02 9000 92  01 00 00 01"));
  EXPECT_FALSE(assembler.next().value().isSuccess());
}

TEST_F(WireTest, MaskedTrack2GivesTheFieldsThatAreComplete) {
  // Expiry needs four digits and service code three; an extra = stands for either when it is
  // absent. A star in the service code reads as 0, so 2*1 gives 201.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {";4761**0119=2512201**?", "PAN=4761**0119, exp=2512, serviceCode=ServiceCode [201]"},
      {";47==2*1", "PAN=47, exp=(null), serviceCode=ServiceCode [201]"},
      {";47===201", "PAN=47, exp=(null), serviceCode=(null)"},
      {";47=2512=201", "PAN=47, exp=2512, serviceCode=(null)"},
      {";47=251220", "PAN=47, exp=2512, serviceCode=(null)"},
      {";47=251", "PAN=47, exp=(null), serviceCode=(null)"},
      {";47", "PAN=(null), exp=(null), serviceCode=(null)"},
  };
  for (const auto& [text, fields] : cases) {
    EXPECT_EQ(parseMaskedTrack2(text)->description(), fmt::format("Track2Data [{}]", fields));
  }
  EXPECT_FALSE(parseMaskedTrack2("47=2512201"));
}

TEST_F(WireTest, VersionListsSkipWhatIsIncomplete) {
  // The second entry lacks a version and the third a name. Configuration needs both, while
  // capabilities take a missing version as an empty string.
  const auto list = reply(tlv(0xE1, hex("ED 08 DF0D0161 DF7F0131  ED 04 DF0D0162  ED 04 DF7F0133")));
  EXPECT_EQ(readConfiguration(list), (VersionMap{{"a", "1"}}));
  EXPECT_EQ(readDeviceCapabilities(list), (VersionMap{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(readConfiguration(reply({})), VersionMap{});
  EXPECT_FALSE(readSoftwareInfo(reply(hex("DF0D0161 DF7F0131")))->OSType);

  Bytes many;
  for (int index = 0; index < 120; ++index) append(many, tlv(0xED, tlv(0xDF0D, std::to_string(index))));
  EXPECT_EQ(readDeviceCapabilities(reply(many))->size(), 99u);
}

TEST_F(WireTest, SmallRepliesAreReadIntoTheirResults) {
  EXPECT_EQ(readSystemClock(reply(hex("9A03240925 9F2103213541"))), platform::toWallTime({2024, 9, 25, 21, 35, 41}));
  EXPECT_FALSE(readSystemClock(reply(hex("9A03241325 9F2103213541"))));
  EXPECT_FALSE(readSystemClock(reply(hex("9A03240925"))));
  EXPECT_EQ(readP2PEStatus(reply(hex("DFAE01 01 05")))->description(),
            "P2PEStatus [isInitialised=1, isPINReady=0, isSREDReady=1]");
  EXPECT_FALSE(readOnlinePin(reply({})));
  EXPECT_EQ(readOnlinePin(reply(tlv(0xDFAE05, "ff01")))->description(),
            "OnlinePinResponse [pinData=(null), pinKSN=ff01]");
  EXPECT_TRUE(MPIUtil::isDeviceRebooted(reply(hex("C3 01 0B"))));
  EXPECT_FALSE(MPIUtil::isDeviceConnected(reply(hex("C3 01 0B"))));
  EXPECT_TRUE(MPIUtil::isDeviceConnected(reply(hex("E6 03 C3 01 01"))));
}

TEST_F(WireTest, AFailedSpoolNeverReadsAsSuccess) {
  // The body counts only under a failed status. There 00 would look like success, so it becomes
  // 0xFF, as does an empty body.
  const std::vector results{readSpoolResult(reply(hex("07"))), readSpoolResult(reply(hex("07"), 0x6F00)),
                            readSpoolResult(reply(hex("00"), 0x6F00)), readSpoolResult(reply({}, 0x6F00))};
  EXPECT_THAT(results, ElementsAre(0, 7, 0xFF, 0xFF));
}

}  // namespace
}  // namespace tessaro::melvo

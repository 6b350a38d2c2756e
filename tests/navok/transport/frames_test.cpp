// The frames of every client code, in both directions.
#include "tessaro/navok/transport/frames.h"

#include <fmt/format.h>

#include "sim/kit/fixture.h"
#include "sim/navok/wire.h"
#include "tessaro/core/encoding.h"
#include "tessaro/navok/transport/checksums.h"
#include "tessaro/navok/transport/command_format_builder.h"
#include "tessaro/navok/transport/mapping_bytes.h"
#include "tessaro/navok/transport/validator.h"

namespace tessaro::navok {
namespace {

namespace wire = sim::navok_wire;
using sim::hex;
using enum ValidationState;

// The frames below are written in hexadecimal, with check bytes from the simulated reader's own code.
std::string crc(const std::string& digits) { return fmt::format("{}{:02X}", digits, wire::crc(hex(digits))); }
// Returns the digits with their check byte appended, so the result can be nested inside crc() for
// frames that carry both.
std::string special(const std::string& digits) {
  return fmt::format("{}{:02X}", digits, wire::specialCheck(hex(digits)));
}
// Gives that many zero bytes and then 01, so a length of 0 still leaves the 01.
std::string preamble(std::size_t length) { return std::string(2 * length, '0') + "01"; }

TEST(Checksums, MatchTheCatalogue) {
  EXPECT_EQ(wire::crc(asBytes("123456789")), 0xF4);
  EXPECT_EQ(GA_getCRC16(asBytes("123456789")), 0x906E);
  // XMODEM 31C3 and IBM-3740 29B1 add up to 5B74.
  EXPECT_EQ(specialCheckByte(asBytes("123456789"), {0, 0xFFFF}), 0x5B ^ 0x74);
  // The check byte holds only for the start values it was made with, so other ones refuse it,
  // while empty input passes.
  EXPECT_TRUE(validateSpCrc(hex(special("010203")), {}));
  EXPECT_FALSE(validateSpCrc(hex(special("010203")), {1, 2}));
  EXPECT_TRUE(validateSpCrc({}, {}));
}

TEST(Frames, EachClientCodeHasItsFormat) {
  // An empty frame stands for a format that sends nothing. value_or() below makes a missing result
  // and an empty one look alike.
  struct Case {
    int client;
    std::uint8_t id;
    int commandFormat;
    std::string frame;
    Medium medium = Medium::audio;
  };
  // Client 3 shows the escaping: the 9B in the data is sent as D69B, but the check byte is
  // computed over the plain 00 9B 01, and substr(6) keeps only that byte. Client 4 shows how much
  // depends on the ID and the command format: ID 10 carries a length, F1 has none, and 55 goes out
  // bare.
  const Case cases[] = {
      {0, 0x10, 0, preamble(80) + crc("10 02 9B01") + "00"},
      {0, 0x21, 0, preamble(80) + crc("21 FF 9B01") + "00"},
      {0, 0x10, 3, preamble(16) + crc("22 FF 0000 0004 0003 9B01") + "00"},
      {2, 0x10, 0, preamble(3) + crc("10 0200 9B01") + "0000"},
      {3, 0x10, 0, preamble(16) + "9B 00 D69B 01" + crc("009B01").substr(6) + "B9 0000000000"},
      {4, 0x10, 0, preamble(16) + crc("10 01 0002 9B01") + "00", Medium::bluetooth},
      {4, 0x10, 0x50, preamble(16) + crc("10 81 0002 9B01") + "00"},
      {4, 0x10, 1, preamble(80) + crc("10 02 9B01") + "00"},
      {4, 0xF1, 0, preamble(16) + crc("F1 9B01") + "00"},
      {4, 0x55, 0, "9B01"},
      {5, 0x10, 0, preamble(8) + "02" + crc("10 01 0002 9B01") + "03 00"},
      {5, 0xF1, 0, preamble(8) + "02" + crc("9B01") + "03 00"},
      {6, 0x7A, 0x50, preamble(16) + crc("7A 01 0002 9B01") + "00"},
      {9, 0x22, 0, preamble(16) + crc("22 FF 0000 0004 0000 9B01") + "00"},
      {9, 0x10, 0, preamble(80) + crc("10 02 9B01") + "00"},
      {7, 0x10, 1, crc("10 01 0002 9B01"), Medium::bluetooth},
      {8, 0xD1, 0, preamble(16) + crc("D1 000002 9B01") + "00"},
      {11, 0xD2, 0, preamble(0) + crc("D2 02 9B01")},
      {10, 0x10, 0, "9B01"},
      {12, 0x10, 0, "00 10 0002 9B01"},
      {13, 0x50, 0, preamble(16) + crc("50 81 0002 9B01") + "00"},
      {13, 0x10, 0, ""},
      {14, 0x10, 0, ""},
      {-1, 0x10, 0, ""},
  };
  const Bytes data = hex("9B01");
  for (const Case& c : cases) {
    // A new builder for each case keeps settings of one client code from reaching the next.
    GA_CommandFormatBuilder builder;
    builder.setClientCode(ClientCode{c.client});
    builder.subProtocolVersion = 1;
    // The true in the command turns up as the low bit of the byte after the ID in formats that
    // have one: 50 81 here, against 50 80 when a Bluetooth test passes false.
    EXPECT_EQ(builder.getWholeCommandData({c.id, true, data, c.commandFormat}, c.medium).value_or(Bytes{}),
              hex(c.frame))
        << "client " << c.client << ", ID " << int{c.id};
  }
}

TEST(Frames, ChannelFramesCarryBlocksAndAcknowledgements) {
  EXPECT_EQ(getWholeCommandData_C11({.isAudioCommand = true}), hex(preamble(16) + "10 00 00 0000 32 00"));
  // Both block numbers share one byte, the highest in the upper digit and the current in the
  // lower: block 1 with maximum 2 gives 21.
  EXPECT_EQ(getWholeCommandData_C11(
                {.apiCommandID = "8200", .apiCommandData = hex("ABCD"), .currentBlockIndex = 1, .maxBlockIndex = 2}),
            hex(crc("00 21 0002 ABCD")));
  EXPECT_EQ(getWholeCommandData_C11({.apiCommandID = "50", .isResend = true}),
            hex(preamble(16) + crc("50 81 0000") + "00"));

  GA_CommandFormatBuilder builder;
  builder.getWholeCommandData_C11({.intChannelStatus = 2, .isResend = true, .isRequireChannelEncryption = true});
  // The logged text is compared because it also shows how the frame was understood: with isResend
  // set, it is a Ch.NAck, and status 2 appears as the 2 in C2.
  EXPECT_EQ(builder.Debug_SendHexString, "Sent 🚧 Ch.NAck >>>:" + crc("C2000000") + " (Ch.Status: 2) [BlockIdx 0/0]");
}

// An ID of 0 means that the verdict carries none, as value_or(0) in the test turns a missing one
// into 0.
struct Received {
  int client;
  std::string frame;
  ValidationState state;
  int id = 0;
  std::string data;
};

Verdict check(int client, ByteView frame) {
  // Only the first entry changes a verdict: 54 01 02 is accepted whole and without a check byte,
  // while 31, listed under another key, must still pass the normal check. The client code has to
  // be a known one, since its profile is used without a test.
  GA_ValidateSignalResult validator{.cmdSetDict = {{"kFormatID_54", 0x54}, {"kOther", 0x31}}};
  return validator.validateSignalResult(frame, clientProfile(ClientCode{client})->format, 1, {});
}

TEST(FrameChecks, JudgeEachFormat) {
  const sim::ConsoleCapture quiet;
  // The check byte is made with FF in second place, and then the FF is replaced by 01. The frame
  // is still valid, so the check ignores the actual value there. Length 5 counts 1234, ABCD and
  // the inner check byte.
  const std::string generic = crc("22 FF 0005 1234" + special("ABCD")).replace(3, 2, "01");
  // Frames of the same client stand side by side to show the borders between verdicts. For client
  // 4, a missing check byte is a wrong length, a wrong one is a mismatch, and extra bytes after a
  // good one do no harm. Client 1 has its lengths low byte first, so 0800 means eight. For client
  // 3 the length counts bytes before escaping: D69B D6D6 is two.
  const Received cases[] = {
      {4, crc("31 01 0002 ABCD") + "FFFF", accepted, 0x31, "ABCD"},
      {4, "31 01 0002 ABCD", wrongLength, 0x31},
      {4, "31 01 0002 ABCD 00", checksumMismatch, 0x31},
      {4, "AA 01 0002 ABCD 00", silent, 0xAA},
      {4, "66 01", accepted, 0x66, "6601"},
      {4, "F1 08 00", wrongLength, 0xF1},
      {4, crc("27 00 0003" + special("ABCD")), accepted, 0x27, "ABCD"},
      {4, crc("43 00 0003 ABCD 00"), wrongLength, 0x43},
      {4, crc("27 00 0001 99"), accepted, 0x27, ""},
      {0, crc("31 02 ABCD"), accepted, 0x31, "ABCD"},
      {0, crc("99 FF 02 ABCD"), accepted, 0x99, "ABCD"},
      {0, "54 01 02", accepted, 0x54, "540102"},
      {0, "31 02 ABCD 00", checksumMismatch, 0x31},
      {0, generic, accepted, 0x22, "ABCD"},
      {0, crc("22 FF 0005 1234 ABCD 00"), checksumMismatch, 0x22},
      {0, crc("22 FF 0002 1234"), wrongLength, 0x22},
      {3, "9B" + crc("31 0003 1D6D6F") + "B9", accepted, 0x31, "31 0003 1D6D6F"},
      {3, "9B 31 0002 D69B D6D6" + crc("3100029BD6").substr(10) + "B9", accepted, 0x31, "31 0002 9BD6"},
      {3, "9B" + crc("31 0001 01") + "00", wrongShape, 0x31},
      {3, "9B" + crc("31 0001 01"), wrongLength, 0x31},
      {3, "9A" + crc("31 0001 01") + "B9", wrongShape},
      {1, "15 0200 ABCD 00", checksumMismatch, 0x15},
      {1, crc("20 0000"), wrongLength, 0x20},
      {1, crc("20 0300 ABCD 00"), checksumMismatch, 0x20},
      {1, crc("20 0800" + special("77 00 0100 AB 0000")), checksumMismatch, 0x77},
      {5, "02" + crc("30 07") + "03", accepted, 0x30, "07"},
      {5, "02" + crc("31 00 0001 AB"), wrongShape, 0x31},
      {5, "02 31 00 0001 AB 00 03", checksumMismatch, 0x31},
      {5, "00 00 12", silent},
      {6, crc("F1 00 ABCD"), accepted, 0xF1, "ABCD"},
      {6, crc("F1 ABCD"), wrongLength, 0xF1},
      {6, crc("23 01 AB"), accepted, 0x23, "AB"},
      {6, crc("27 00 0002 ABCD"), accepted, 0x27, "ABCD"},
      {8, crc("D0 00 0001 AB"), accepted, 0xD0, "AB"},
      {8, "F0 02 10 20 DD", checksumMismatch},
      {8, "F0 00 10", wrongLength},
      {10, "31", accepted, 0x31, "31"},
      {12, "00", wrongLength},
  };
  for (const Received& c : cases) {
    const Verdict verdict = check(c.client, hex(c.frame));
    EXPECT_EQ(verdict.state, c.state) << c.frame;
    EXPECT_EQ(verdict.cCmdID.value_or(0), c.id) << c.frame;
    EXPECT_EQ(verdict.commandDataResult, hex(c.data)) << c.frame;
  }
  // The same generic frame under client 6 is also given out as a command set, named by the two
  // bytes before its data.
  EXPECT_EQ(check(6, hex(generic)).commandDataResultDict, ReceivedData{CommandSet{"1234"}});
}

TEST(FrameChecks, AnEscapedCrcStaysApartFromTheEndMark) {
  // Counts the last byte up until the check byte comes out as D6, the escape itself. It must then
  // be sent as D6D6 right before the end mark B9, where a wrong reading would swallow the mark.
  // The search ends because a CRC-8 takes each value once as the last byte runs through its 256
  // values.
  Bytes body = hex("31 0001 00");
  while (wire::crc(body) != 0xD6) ++body.back();
  EXPECT_EQ(check(3, hex("9B" + toHexUpper(body) + "D6D6 B9")).commandDataResult, body);
}

TEST(FrameChecks, C03OpensItsWrappedFrame) {
  // Both lengths are low byte first. The outer 1000 is 16: four bytes of inner header, nine of
  // text, two of CRC-16 and the inner check byte. The CRC-16 of 123456789 is 906E and stands as
  // 6E90.
  const Bytes wrapped = hex(crc("20 1000" + special("77 00 0900 313233343536373839 6E90")));
  const Verdict verdict = check(2, wrapped);
  EXPECT_EQ(verdict.cCmdID, 0x77);
  EXPECT_EQ(verdict.commandDataResultDict, (ReceivedData{WholeCommand{0x20, toBytes("123456789"), wrapped}}));
  // A bare frame serves as its own payload, and the verdict names no command ID.
  const Bytes bare = hex("F2003E 01");
  EXPECT_EQ(check(2, bare).commandDataResultDict, (ReceivedData{WholeCommand{0xF2, bare, bare}}));
  EXPECT_EQ(check(2, bare).cCmdID, std::nullopt);
}

TEST(FrameChecks, C11TellsOtherReadersFromDamage) {
  const sim::ConsoleCapture quiet;
  // The expected value is the whole frame, check byte included, because old-firmware frames are
  // passed on undecoded.
  const auto old = [](const std::string& frame) {
    return std::pair{frame, ReceivedData{OldFirmwareFrame{hex(frame)}}};
  };
  // The start-up response is found even half a byte out of step, hence the single 0 digits around
  // it. A 51 frame counts as old firmware although its length says 3 for two data bytes, but a 4E
  // frame with a wrong length does not. A channel frame without its check byte gives nothing, and
  // one with a wrong check byte gives a crc error.
  const std::pair<std::string, ReceivedData> cases[] = {
      {crc("F1 00 0006 01020304050607"), SwiperCommand{}},
      {crc("F2 01020304050607080910111213"), SwiperCommand{}},
      {"0 6607003F000003E801BD 0", BluetoothStartUpResponse{}},
      old(crc("51 00 0002 ABCD")),
      old(crc("51 00 0003 ABCD")),
      old(crc("4E 00 0001 AB")),
      old(crc("F1 50 00")),
      {crc("4E 00 0002 AB"), {}},
      {"51 00 0002 ABCD 00", {}},
      {"00 00 0000", ChannelValidationError::format},
      {"00 00 0002 ABCD", {}},
      {"00 00 0002 ABCD 00", ChannelValidationError::crc},
      {"AA F1 0001 AB 00", ChannelValidationError::crc},
  };
  for (const auto& [frame, expected] : cases) {
    const Verdict verdict = check(13, hex(frame));
    EXPECT_EQ(verdict.commandDataResultDict, expected) << frame;
    // Silence goes only with an empty result. Channel errors count as results too and come back as
    // dictionary.
    EXPECT_EQ(verdict.state, expected == ReceivedData{} ? silent : dictionary) << frame;
  }
}

TEST(MappingBytes, OnlyPresentItemsFollowTheMap) {
  EXPECT_EQ(buildMappingByteCommandFormat({}, false), hex("10 01 00"));
  // Seventeen items need three map bytes. Item 0 sets the top bit of the first and item 16 that of
  // the third, so the map is 80 00 80, and 13 joins the flag 10 with the count 3.
  std::vector<Bytes> items(17);
  items[0] = hex("AA");
  items[16] = hex("BBCC");
  EXPECT_EQ(buildMappingByteCommandFormat(items, true), hex("10 13 800080 AA BBCC"));
  // The decoder below likewise refuses six map bytes, and five of them have room for exactly 40
  // items.
  EXPECT_THROW(buildMappingByteCommandFormat(std::vector<Bytes>(41), false), Exception);

  // An item without a fixed length carries its own length byte: 02 AABB is read as two bytes for
  // A, and the CC after it goes to B.
  const std::vector<MappedItem> list{{"A", std::nullopt}, {"B", 1}, {"C", 2}};
  const auto decode = [&](std::string_view payload) { return decodeMappingByteCommandFormat(hex(payload), list); };
  EXPECT_EQ(decode("11 C0 02AABB CC"), (MappedData{true, {{"A", "AABB"}, {"B", "CC"}}}));
  EXPECT_EQ(decode("01 20 AABB"), (MappedData{false, {{"C", "AABB"}}}));
  // Data that ends too early, inside C here or before the length of A below, gives an empty result
  // and not a refusal.
  EXPECT_EQ(decode("01 20 AA"), MappedData{});
  EXPECT_EQ(decode("01 80"), MappedData{});
  // Refusal is kept for a broken map: none at all, fewer map bytes than announced, or too many.
  for (const auto* refused : {"01", "03 80 00", "06 000000000000"}) EXPECT_EQ(decode(refused), std::nullopt) << refused;
}

}  // namespace
}  // namespace tessaro::navok

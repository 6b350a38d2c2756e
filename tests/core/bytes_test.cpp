/*
 * Checks the byte-level helpers against literal vectors: reading and writing integers, text
 * encodings, check values, and BER tags and lengths. The tests share no state and can run in any
 * order. Where an encoder and its decoder are both tested, fixed strings stand between them, so
 * two mistakes that match cannot cancel out. Input that does not fit or parse is expected to give
 * an empty result, and a reader that refuses it stays where it was.
 */
#include "tessaro/core/bytes.h"

#include "sim/kit/fixture.h"
#include "tessaro/core/ber.h"
#include "tessaro/core/checksum.h"
#include "tessaro/core/encoding.h"

namespace tessaro {
namespace {

using sim::hex;

TEST(ByteReader, ReadsBothByteOrdersAndStaysPutWhenAFieldDoesNotFit) {
  const Bytes bytes = ByteWriter{}.u16be(0x0102).u32le(0x06050403).text("ab").fill(0xFF, 1).take();
  ASSERT_EQ(bytes, (Bytes{1, 2, 3, 4, 5, 6, 'a', 'b', 0xFF}));

  ByteReader reader(bytes);
  // Read in the opposite order to the writing: the bytes 01 02 give 0x0201.
  EXPECT_EQ(reader.u16le(), 0x0201);
  EXPECT_EQ(reader.u32be(), 0x03040506U);
  // Six of the nine bytes are used, so four more do not fit. The rest read below proves that the
  // refusals consumed nothing.
  EXPECT_FALSE(reader.u32be());
  // A check that added the count to the position would wrap to 5 and let this through.
  EXPECT_FALSE(reader.bytes(SIZE_MAX));
  EXPECT_EQ(toBytes(reader.rest()), hex("6162FF"));
  EXPECT_FALSE(reader.u8());
  // The two arguments add up to 1 after wrapping, which a careless bounds check would accept.
  EXPECT_FALSE(slice(bytes, SIZE_MAX, 2));
}

TEST(Encoding, Base64MatchesRfc4648) {
  // FB FF splits into the six-bit groups 62, 63 and 60, so it covers both `+` and `/`.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
                                                         {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(toBase64(asBytes(plain)), encoded);
    EXPECT_EQ(fromBase64(encoded), toBytes(plain));
  }
  // In turn: padding missing, a line break, too much padding, padding alone, data after padding,
  // and a byte outside the alphabet.
  for (const char* bad : {"Zg", "Zg=\n", "Z===", "====", "Zg==Zg==", "Zm9\xFF"}) EXPECT_FALSE(fromBase64(bad)) << bad;
}

TEST(Encoding, HexadecimalPercentAndPackedDigits) {
  EXPECT_EQ(toHexUpper(Bytes{0, 0xAB}, " "), "00 AB");
  EXPECT_EQ(toHexLower(Bytes{0, 0xAB}), "00ab");
  EXPECT_EQ(fromHex("0aF0"), (Bytes{0x0A, 0xF0}));
  EXPECT_FALSE(fromHex("0aF"));
  EXPECT_FALSE(fromHex("0g"));

  EXPECT_EQ(percentEncode("a b&\xC3\xA9~"), "a%20b%26%C3%A9~");
  // The second argument replaces the default extra characters instead of adding to them: `/` now
  // stays and `~` no longer does.
  EXPECT_EQ(percentEncode("a/b~", "/"), "a/b%7E");
  EXPECT_EQ(percentEncodeOnly("A+B &", "+&"), "A%2BB %26");
  EXPECT_EQ(percentDecode("a%2fb+"), "a/b+");
  EXPECT_FALSE(percentDecode("100%2"));

  EXPECT_EQ(toBcd(1234, 3), hex("001234"));
  EXPECT_FALSE(toBcd(100, 1));
  EXPECT_EQ(fromBcd(hex("18446744073709551615")), UINT64_MAX);
  // One more than the largest 64-bit value must fail, not wrap to 0.
  EXPECT_FALSE(fromBcd(hex("18446744073709551616")));
  EXPECT_FALSE(fromBcd(hex("1F")));
}

TEST(Checksum, CrcsGiveTheirCataloguedCheckValues) {
  const ByteView check = asBytes("123456789");
  EXPECT_EQ(xorCheckByte(check), 0x31);
  EXPECT_EQ(sumCheckByte(check), 0xDD);
  // An Intel HEX record, whose last byte makes the whole add up to zero.
  EXPECT_EQ(sumCheckByte(hex("0300300002337A")), 0xE2);
  EXPECT_EQ(sumCheckByte(hex("0300300002337A1E")), 0);
  EXPECT_EQ(crc8(check), 0xF4);
  EXPECT_EQ(crc16(check, 0), 0x31C3);
  EXPECT_EQ(crc16(check, 0xFFFF), 0x29B1);
  // The function leaves out the final inversion, so that its result can be passed back in to
  // continue over more bytes.
  EXPECT_EQ(crcX25(check) ^ 0xFFFF, 0x906E);
  EXPECT_EQ(crcX25(hex("6E90"), crcX25(check)), kCrcX25Good);
}

TEST(Checksum, LuhnTreatsNonDigitsAsAsked) {
  EXPECT_TRUE(passesLuhn("79927398713"));
  EXPECT_FALSE(passesLuhn("79927398731"));
  EXPECT_FALSE(passesLuhn("799 27398713"));
  EXPECT_TRUE(passesLuhn("799 27398713", NonDigit::isSkipped));
  // Counted as zero, the `x` keeps its place and the 4 is doubled. Skipped, it moves the 4 to a
  // place that is not doubled, and the sum no longer fits.
  EXPECT_TRUE(passesLuhn("4x12888888881881", NonDigit::countsAsZero));
  EXPECT_FALSE(passesLuhn("4x12888888881881", NonDigit::isSkipped));
}

TEST(Checksum, LuhnCheckDigitMakesTheNumberPass) {
  struct Case {
    const char* digits;
    NonDigit nonDigit;
    std::optional<char> expected;
  };
  for (const auto& [digits, nonDigit, expected] : {
           Case{"7992739871", NonDigit::fails, '3'},
           Case{"411111111111111", NonDigit::fails, '1'},
           Case{"123456781234567", NonDigit::fails, '0'},
           Case{"1", NonDigit::fails, '8'},
           Case{"", NonDigit::fails, '0'},
           Case{"799 2739871", NonDigit::fails, std::nullopt},
           Case{"799 2739871", NonDigit::isSkipped, '3'},
           Case{"4x1288888888188", NonDigit::countsAsZero, '1'},
       }) {
    EXPECT_EQ(luhnCheckDigit(digits, nonDigit), expected) << digits;
    if (expected) {
      EXPECT_TRUE(passesLuhn(std::string(digits) + *expected, nonDigit)) << digits;
    }
  }
}

TEST(Ber, TagsAndLengthsInEveryForm) {
  struct Case {
    ber::Tag tag;
    std::size_t length;
    const char* head;
  };
  // 127 is the last length that fits one byte; 128 needs 81 80 and 256 needs 82 01 00.
  for (const auto& [tag, length, head] : {Case{0x5A, 0, "5A 00"}, Case{0x9F02, 127, "9F02 7F"},
                                          Case{0xDFAE02, 128, "DFAE02 8180"}, Case{0xBF0C, 256, "BF0C 820100"}}) {
    const Bytes element = ber::encode(tag, Bytes(length));
    EXPECT_TRUE(startsWith(element, hex(head))) << head;
    ByteReader reader(element);
    EXPECT_EQ(ber::readTag(reader), tag);
    EXPECT_EQ(ber::readLength(reader), length);
    EXPECT_EQ(reader.remaining(), length);
    EXPECT_EQ(ber::isConstructed(tag), tag == 0xBF0C);
  }
}

TEST(Ber, MalformedFieldsLeaveTheReaderUnmoved) {
  // Two tags that end while another byte is announced, and one that is complete but five bytes
  // long.
  for (const Bytes& bytes : {hex("9F"), hex("DF81"), hex("DF81818101")}) {
    ByteReader reader(bytes);
    EXPECT_FALSE(ber::readTag(reader));
    EXPECT_EQ(reader.position(), 0U);
  }
  // Nothing at all, the indefinite form, one length byte where two are announced, and five length
  // bytes, refused although their value is just 1.
  for (const Bytes& bytes : {hex(""), hex("80"), hex("8201"), hex("850000000001")}) {
    ByteReader reader(bytes);
    EXPECT_FALSE(ber::readLength(reader));
    EXPECT_EQ(reader.position(), 0U);
  }
}

}  // namespace
}  // namespace tessaro

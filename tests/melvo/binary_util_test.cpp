/*
 * Pins down how text and bytes are converted for the Melvo code: hexadecimal, decimal and bit
 * strings, Base64, URL escaping, and XML replies turned into records. The tests are independent,
 * pass literal input to free functions and share no state. Much of what they fix is the answer to
 * bad input, which is an exception in some functions and 0, an empty string, false or no value in
 * others.
 */
#include "tessaro/melvo/binary_util.h"

#include "sim/kit/fixture.h"
#include "tessaro/melvo/xml_reply.h"

namespace tessaro::melvo {
namespace {

using namespace MPIBinaryUtil;
using namespace MPIBase64Util;
using sim::hex;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

TEST(BinaryUtil, HexadecimalTextIsDecodedOrRefusedWithItsReason) {
  EXPECT_EQ(bytesWithHexString("0a1B"), (Bytes{0x0A, 0x1B}));
  EXPECT_EQ(bytesWithHexString(""), Bytes{});
  EXPECT_THAT([] { bytesWithHexString("abc"); },
              ThrowsMessage<Exception>(StrEq("hexBinary needs to be even-length: abc")));
  EXPECT_THAT([] { bytesWithHexString("00zz"); },
              ThrowsMessage<Exception>(StrEq("contains illegal character for hexBinary: 00zz")));
  EXPECT_EQ(byteWithHexString("fE"), 0xFE);
  // A wrong digit gives 0 while a wrong length throws, so the result alone cannot tell G1 from 00.
  EXPECT_EQ(byteWithHexString("G1"), 0);
  EXPECT_THROW(byteWithHexString("1"), Exception);
}

TEST(BinaryUtil, NumbersNeedWholeBytesAndSaturate) {
  EXPECT_EQ(intWithHexString("0100"), 256u);
  EXPECT_EQ(intWithHexString("ABC"), 0u);
  // The value is 2^32, one more than 32 bits hold, and is held at the maximum instead of wrapping
  // to 0.
  EXPECT_EQ(intWithHexString("0100000000"), 0xFFFFFFFFu);
  EXPECT_EQ(intWithHexString("0042", true), 42u);
  EXPECT_EQ(intWithHexString("123", true), 0u);
  // In decimal mode a units digit above 9 makes the result 0, but the tens digit may exceed 9:
  // 0xA5 gives 10 * 10 + 5 = 105.
  EXPECT_EQ(intWithByte(0x2A, true), 0u);
  EXPECT_EQ(intWithByte(0xA5, true), 105u);
  EXPECT_EQ(hexStringWithInt(0), "00");
  // No leading zero is added, so the text can have an odd length, which intWithHexString would
  // turn into 0.
  EXPECT_EQ(hexStringWithInt(0x123), "123");
  EXPECT_EQ(binaryStringWithBytes(hex("05FF")), "0000010111111111");
  EXPECT_EQ(binaryStringWithBytes(hex("FF"), 1), "00000000");
  EXPECT_EQ(hexStringWithBinaryString("0000010111111111"), "05FF");
  EXPECT_EQ(hexStringWithBinaryString("0101"), "");
  EXPECT_TRUE(matchInString("ab12", "[0-9]+"));
  // A pattern that is not a valid regular expression counts as no match and does not throw.
  EXPECT_FALSE(matchInString("(", "("));
}

TEST(Base64Util, MatchesTheVectorsOfRfc4648) {
  const std::pair<std::string_view, std::string_view> vectors[] = {{"", ""},
                                                                   {"f", "Zg=="},
                                                                   {"fo", "Zm8="},
                                                                   {"foo", "Zm9v"},
                                                                   {"foob", "Zm9vYg=="},
                                                                   {"fooba", "Zm9vYmE="},
                                                                   {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(encodedBase64StringWithData(asBytes(plain)), encoded);
    EXPECT_EQ(decodeBase64DataWithString(encoded), toBytes(plain));
  }
}

TEST(Base64Util, DecodingIsLenientAboutBlanksAndPaddingOnly) {
  EXPECT_EQ(decodeBase64DataWithString("QU JD\n"), toBytes("ABC"));
  // Padding in mid-text is skipped when two symbols precede it. QUJD then gives ABC, and the last
  // Q adds six bits, too few for a byte, which are dropped.
  EXPECT_EQ(decodeBase64DataWithString("QU==JDQ"), toBytes("ABC"));
  // A single symbol left before padding is refused, although the same lone Q without padding
  // passed above. A vertical tab does not count as a blank.
  for (const char* text : {"Q=", "QUJDQ=", "QU*D", "QU\vJD", "QUJé"}) EXPECT_FALSE(decodeBase64DataWithString(text));
  EXPECT_EQ(urlEncodedStringWithData(asBytes("a+/= é%")), "a+/=%20%C3%A9%25");
  EXPECT_FALSE(urlEncodedStringWithData(hex("FF")));
}

TEST(XmlReply, TheLastResponseBecomesOneFlatRecord) {
  using MPIXMLParserUtil::Record;
  // Collecting starts afresh at a response element and goes on after its end: in the last case
  // early is forgotten, and the text 1 is still pending when late closes, which gives 12. Nested
  // elements move up to the one flat level, err_code and err_str are left out, and an empty repeat
  // of x removes its earlier value.
  const std::pair<std::string_view, Record> cases[] = {
      {"<response>\n  <code> 00 </code>\n  <state>OK</state>\n</response>", {{"code", "00"}, {"state", "OK"}}},
      {"<a><response><x>1</x></response><response><y>2</y></response></a>", {{"y", "2"}}},
      {"<response><err_code>12</err_code><err_str>no</err_str><state>A</state></response>", {{"state", "A"}}},
      {"<response><x>1</x><x/><p><c>2&#13;3</c>tail</p></response>", {{"c", "2\r3"}, {"p", "tail"}}},
      {"<a><early>0</early><response>1</response><late>2</late></a>", {{"late", "12"}}},
  };
  for (const auto& [document, record] : cases) {
    EXPECT_EQ(MPIXMLParserUtil::parseXML(asBytes(document)), std::vector{record}) << document;
  }
  EXPECT_FALSE(MPIXMLParserUtil::parseXML(asBytes("<a>1</a>")));
  EXPECT_FALSE(MPIXMLParserUtil::parseXML(asBytes("<response><a>1</response>")));
}

}  // namespace
}  // namespace tessaro::melvo

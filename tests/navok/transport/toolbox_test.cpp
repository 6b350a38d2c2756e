// Conversions, TLV, currencies, ciphers and the other helpers.
#include <fmt/format.h>

#include "sim/kit/fixture.h"
#include "tessaro/core/encoding.h"
#include "tessaro/navok/transport/ciphers.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/navok/transport/currency.h"
#include "tessaro/navok/transport/tlv.h"
#include "tessaro/navok/transport/utility.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::navok {
namespace {

namespace utility = GA_UtilityController;
using sim::hex;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(Conversions, ReadWhateverTheyAreGiven) {
  // An odd digit count is filled with a zero on the left. In the next case the pair G4 is not
  // hexadecimal and becomes a zero byte, without shifting the bytes behind it.
  EXPECT_EQ(hexStringToBytes("AbC"), hex("0ABC"));
  EXPECT_EQ(hexStringToBytes("12G4FF"), hex("1200FF"));
  EXPECT_EQ(hexStringToUnsignedChar(""), 0);
  // Reading stops at the first character that is not a digit, so 1Fx4 is 0x1F = 31. Eight digits
  // wrap into the sign bit, and a value beyond 32 bits becomes -1.
  const std::pair<const char*, int> numbers[] = {
      {"1F4", 500}, {"1Fx4", 31}, {"x", 0}, {"80000000", INT32_MIN}, {"100000000", -1}};
  for (const auto& [text, number] : numbers) EXPECT_EQ(hexStringToInt(text), number) << text;
  // Bytes are Latin-1 and text is UTF-8: FC becomes ü, and the odd digit at the end is dropped.
  // The way back has no byte for € and writes 3F, a question mark.
  EXPECT_EQ(hexStringToAscii("4DFC6"), "Mü");
  EXPECT_EQ(asciiStringToHexString("Mü€"), "4DFC3F");
  EXPECT_EQ(convertIntTo2ByteString(0x51234), "1234");
  EXPECT_EQ(convertIntToByteString_OneDigitToOneByte("12.4"), "01020004");
  EXPECT_THAT(splitHexStringIntoXbyteArray("0102030405", 2), ElementsAre("0102", "0304", "05"));
  EXPECT_THAT(splitHexStringIntoXbyteArray("0102", 0), ElementsAre("0102"));
  EXPECT_EQ(convertBitStringToUnsignedChar("1x000001"), 0x81);
}

TEST(Conversions, SearchAndTestText) {
  // Positions count characters, not bytes: ü takes two bytes in UTF-8 but moves the result by one.
  EXPECT_EQ(indexOf("b", "übb"), 1);
  EXPECT_EQ(indexOf("", "abc"), -1);
  EXPECT_EQ(countOccurencesOfString("1.2.3", "."), 2);
  EXPECT_EQ(countOccurencesOfString("1.2.3", ""), 0);
  EXPECT_TRUE(isNumeric("") && isNumeric("1.2.3"));
  EXPECT_FALSE(isNumeric("12a"));
  EXPECT_TRUE(isValidSubstringRange(4, 2, 2));
  // A range may not start at the very end, even when it is empty. The second case would overflow
  // an int if start and count were simply added.
  EXPECT_FALSE(isValidSubstringRange(4, 4, 0) || isValidSubstringRange(4, 2, INT32_MAX));
  EXPECT_THAT(getNoDuplicatedValueArray({"b", "a", "b"}), ElementsAre("b", "a"));
  EXPECT_EQ(insertStringAtPosition("1234", ".", 2), "12.34");
}

TEST(Conversions, PadToBlocks) {
  // Empty text still gives a full block of eight zero bytes.
  EXPECT_EQ(appendZeroPadding(""), "0000000000000000");
  EXPECT_EQ(appendPKCS7Padding("010203"), "0102030505050505");
  EXPECT_EQ(appendPadding("010203", "FF"), "010203FFFFFFFFFF");
  EXPECT_EQ(appendPadding("01020304", "FF"), "01020304");
  EXPECT_EQ(addLeadingZero("12345", 3), "00");
}

TEST(Tlv, ReadsTheReadersDialect) {
  const std::string value132(264, 'A');
  // A zero where a tag should start ends the reading, and the contents of 70 are not opened. The
  // lengths 8101, 820001 and 830001 all mean 1, but 84 is itself a length, 132, and does not
  // announce four length bytes. The last of two equal tags wins. An item cut short is dropped,
  // while those ahead of it are kept.
  const std::pair<std::string, TlvDict> cases[] = {
      {"9F02 02 0100  5F2A 02 0840  00 C1 01 01", {{"9F02", "0100"}, {"5F2A", "0840"}}},
      {"DF8201 00  70 03 5A0199  9F", {{"DF8201", ""}, {"70", "5A0199"}}},
      {"C1 01 01  C2 8101 02  C3 830001 03  C1 820001 04", {{"C1", "04"}, {"C2", "02"}, {"C3", "03"}}},
      {"C1 84" + value132, {{"C1", value132}}},
      {"C1 01 01  C2 03 0102", {{"C1", "01"}}},
      {"C1 82 00", {}},
  };
  for (const auto& [data, items] : cases) EXPECT_EQ(convertTlvDataToDict(hex(data)), items) << data;

  // Unlike the dictionary, the array keeps both C1 items, and it keeps the one byte that arrived
  // of the three announced for C2.
  EXPECT_THAT(convertTlvHexStringToArrayOfDict("C10101C10102C203AB"),
              ElementsAre(TlvItem{"C1", "01"}, TlvItem{"C1", "02"}, TlvItem{"C2", "AB"}));
  // The result follows the order of the data, not of the wanted tags, and the length stays written
  // as 8102's long form 81 02 would be read: the bytes are copied, not encoded anew.
  EXPECT_EQ(filterTlv("C2810102C10101C300", {"C3", "C2"}), "C2810102C300");
  EXPECT_EQ(decodeTlv_FID65_ZEzarer(hex("9F 01 AA  02 00  9F 01 BB  03 05 01")), (TlvDict{{"9F", "BB"}, {"02", ""}}));
}

TEST(Tlv, WritesBerLengths) {
  const std::pair<std::size_t, const char*> cases[] = {{127, "7F"}, {128, "8180"}, {256, "820100"}};
  for (const auto& [length, field] : cases) {
    const std::string value(2 * length, '1');
    EXPECT_EQ(convertTlvDictToHexString({{"C2", value}, {"C1", ""}}), fmt::format("C2{}{}C100", field, value));
  }
  // Two length bytes reach 65535. One item beyond that empties the whole result, including the
  // valid C1.
  EXPECT_EQ(convertTlvDictToHexString({{"C1", "01"}, {"C2", std::string(2 * 65536, '1')}}), "");
}

TEST(Tlv, NamesCardData) {
  // The F that fills up 411F and the last digit of 2010 are removed in the named copies. `mac`
  // comes from DF0B although CD is present with another value. C3 does not appear here, but it is
  // kept, and copied to `reversalKsn`, when C6 comes with it.
  EXPECT_EQ(decodeTlv("C30101C402411FCC022010DF0B0102CD0103").toMap(), (Value::Map{{"C4", "411F"},
                                                                                   {"maskedPAN", "411"},
                                                                                   {"CC", "2010"},
                                                                                   {"serviceCode", "201"},
                                                                                   {"CD", "03"},
                                                                                   {"DF0B", "02"},
                                                                                   {"mac", "02"}}));
  EXPECT_EQ(decodeTlv("C30101C60102"),
            (TlvDict{{"C3", "01"}, {"C6", "02"}, {"encReversalMessage", "02"}, {"reversalKsn", "01"}}));

  // Invalid tags are reported but still stay in the DOL string. Lower case is accepted and left as
  // it is.
  const DolData dol = convertTagArrayToDolData({"9F02", "9F7A", "9f03", "DF01"}, true);
  EXPECT_EQ(dol.dolString, "9F029F7A9f03DF01");
  EXPECT_EQ(dol.invalidTag, "9F7A,DF01");
  EXPECT_EQ(customTagByName("CAPK_rid"), "DF824B");
  EXPECT_EQ(customTagByName("nothing"), std::nullopt);
}

TEST(Currency, KnowsItsOwnCodesOnly) {
  int known = 0;
  // Zero decimal places is a known answer, so the test is for a negative result.
  for (int code = 0; code < 1000; ++code) known += getCurrencyMinorUnitByCurrencyCode(code) >= 0 ? 1 : 0;
  EXPECT_EQ(known, 168);
  for (const auto& [code, places] : {std::pair{840, 2}, {392, 0}, {48, 3}, {933, -1}}) {
    EXPECT_EQ(getCurrencyMinorUnitByCurrencyCode(code), places);
  }
}

TEST(Ciphers, AgreeWithOpenssl) {
  using Operation = std::string (*)(std::string_view, std::string_view, bool);
  struct Case {
    Operation encrypt;
    Operation decrypt;
    std::string key;
    std::string cipher;
    std::string opensslKey;
  };
  const std::string k1 = "0123456789ABCDEF";
  const std::string k2 = "FEDCBA9876543210";
  // The first row shows that DES uses the first eight bytes of the key alone: three equal keys
  // turn des-ede3 into single DES. The second repeats the first key as the third, which is how a
  // 16-byte key works in triple DES.
  const Case cases[] = {
      {utility::encrypt_DES, utility::decrypt_DES, k1 + k2, "des-ede3", k1 + k1 + k1},
      {utility::encrypt_TDES, utility::decrypt_TDES, k1 + k2, "des-ede3", k1 + k2 + k1},
      {utility::encrypt_TDES, utility::decrypt_TDES, k1 + k2 + "11223344", "des-ede3", k1 + k2 + "0000000000000000"},
      {utility::encrypt_AES, utility::decrypt_AES, k1 + k2 + k2, "aes-192", k1 + k2 + k2},
  };
  const std::string plain = "Thirty-two bytes, in two blocks.";
  const auto openssl = [&](const std::string& options) {
    return toHexUpper(asBytes(sim::runCommand("openssl enc -nopad -" + options, plain).output));
  };
  for (const Case& c : cases) {
    const std::string zeros(c.cipher == "aes-192" ? 32 : 16, '0');
    // With an IV of zeros both modes encrypt the first block alike, so it takes the blocks after
    // it to tell them apart.
    for (const bool isCbc : {false, true}) {
      const std::string expected = openssl(c.cipher + (isCbc ? "-cbc -iv " + zeros : "-ecb") + " -K " + c.opensslKey);
      EXPECT_EQ(c.encrypt(toHexUpper(asBytes(plain)), c.key, isCbc), expected) << c.key;
      EXPECT_EQ(c.decrypt(expected, c.key, isCbc), toHexUpper(asBytes(plain))) << c.key;
      // Three bytes are neither a whole block nor a usable key. Both calls answer with empty text.
      EXPECT_EQ(c.encrypt("010203", c.key, isCbc), "");
      EXPECT_EQ(c.encrypt(expected, "010203", isCbc), "");
    }
  }
  // Of the 16 bytes given as IV, the first eight are used, as the IV passed to openssl shows.
  EXPECT_EQ(toHexUpper(GA_TripleDES_SC::encrypt_CBC(asBytes(plain), hex(k1 + k2), hex(k2 + k1))),
            openssl("des-ede-cbc -iv " + k2 + " -K " + k1 + k2));
  EXPECT_THAT(GA_AES::encrypt_CBC(asBytes(plain), hex(k1 + k2), {}), IsEmpty());
}

TEST(Ciphers, DeriveTheKeysOfTheAnsiExample) {
  using namespace GA_DUKPTServer;
  const Bytes bdk = hex("0123456789ABCDEFFEDCBA9876543210");
  const Bytes ksn = hex("FFFF9876543210E00001");
  EXPECT_EQ(GetIPEK(ksn, bdk), hex("6AC292FAA1315B4D858AB3A3D7D5933A"));
  EXPECT_EQ(GetDukptKey(ksn, bdk), hex("042666B49184CFA368DE9628D0397BC9"));
  // Differs from the key above in the last byte of each half, inverted: A3 becomes 5C and C9
  // becomes 36. The data key below is no such simple mask.
  EXPECT_EQ(GetPinKeyVar(ksn, bdk), hex("042666B49184CF5C68DE9628D0397B36"));
  EXPECT_EQ(GetDataKey(ksn, bdk), hex("448D3F076D8304036A55A3D7E0055A78"));
  // Counter 3 has two bits set, so this key takes two derivation steps where counter 1 takes one.
  EXPECT_EQ(GetDukptKey(hex("FFFF9876543210E00003"), bdk), hex("0DF3D9422ACA56E547676D07AD6BADFA"));
  EXPECT_THAT(GetDataKey(hex("FFFF"), bdk), IsEmpty());
}

TEST(Ciphers, WorkOffTheCounterFromItsHighestBit) {
  using namespace GA_DUKPTServer;
  const std::pair<std::uint8_t, int> bits[] = {{0x00, 0}, {0x01, 1}, {0x80, 1}, {0x5A, 4}, {0xFF, 8}};
  for (const auto& [byte, count] : bits) EXPECT_EQ(CountOne(byte), count) << int{byte};
  const std::pair<std::uint8_t, std::uint8_t> highest[] = {{0x00, 0x00}, {0x01, 0x01}, {0x5A, 0x40}, {0xFF, 0x80}};
  for (const auto& [byte, bit] : highest) EXPECT_EQ(SearchOneCore(byte), bit) << int{byte};
  EXPECT_EQ(SearchOne(hex("000000")), hex("000000"));
  EXPECT_EQ(SearchOne(hex("00 0300")), hex("00 0200"));
  // The highest set bit is searched for across the three bytes, and all lower ones are cleared. A
  // counter of any other size, as in the next case, is refused with an empty result.
  EXPECT_EQ(SearchOne(hex("10 FF01")), hex("10 0000"));
  EXPECT_THAT(SearchOne(hex("0001")), IsEmpty());

  Bytes ksnRegister = hex("9876543210 E00000");
  Bytes counter = hex("00 0003");
  // Moves one bit from the counter into the register, changing both in place. Counter 3 goes to 1
  // and then 0, while the register ends in 2 and then 3.
  procCounter(ksnRegister, counter, SearchOne(counter));
  EXPECT_EQ(ksnRegister, hex("9876543210 E00002"));
  EXPECT_EQ(counter, hex("00 0001"));
  procCounter(ksnRegister, counter, SearchOne(counter));
  EXPECT_EQ(ksnRegister, hex("9876543210 E00003"));
  EXPECT_EQ(counter, hex("00 0000"));
}

using Utility = sim::SimulatedTest;

TEST_F(Utility, DescribesStatusBitsDatesAndTheDevice) {
  // Bits are numbered from 8, the highest, down to 1, so the 04 in the third byte is bit 3.
  EXPECT_THAT(utility::decodeTag95("8000040001"),
              ElementsAre("Byte 1 Bit 8 Offline data authentication was not performed",
                          "Byte 3 Bit 3 Online PIN entered", "Byte 5 Bit 1 RFU"));
  EXPECT_THAT(utility::decodeTag9B("04"), ElementsAre("Byte 1 Bit 3 Script processing was performed"));
  EXPECT_EQ(utility::getDateString(platform::wallTime()), "2026-03-15 Sun 03:03:59 PM");
  EXPECT_EQ(utility::getCurrentTimeString(), "03:59.000");
  EXPECT_EQ(utility::getRandomHexString(5).size(), 10U);
  // The upper bound is excluded: the range from -2 to 0 gives -2 or -1.
  for (int i = 0; i < 50; ++i) EXPECT_THAT(utility::getRandomNumberWithRange(-2, 0), testing::AnyOf(-2, -1));
  // A machine name that is not in the table is returned unchanged.
  for (const auto& [machine, name] : {std::pair{"iPhone3,1", "iPhone 4"}, {"x86_64", "x86_64"}}) {
    platform::setDeviceInfo({.machine = machine});
    EXPECT_EQ(GA_UIDeviceHardware::platformString(), name);
  }
}

}  // namespace
}  // namespace tessaro::navok

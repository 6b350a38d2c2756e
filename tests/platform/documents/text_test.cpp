/*
 * These tests cover text conversion between UTF-8 and other character sets, and regular
 * expressions over UTF-8 text. Conversions run from a table in both directions, then with input
 * that the strict calls refuse and the lossy call replaces. The expression tests deal with whole
 * matches, groups, replacement and input that is costly to match. Several samples hold bytes that
 * are not valid UTF-8, to show what each call does with them.
 */
#include <gmock/gmock.h>

#include "sim/kit/oracle.h"
#include "tessaro/core/error.h"
#include "tessaro/platform/documents/charset.h"
#include "tessaro/platform/documents/regex.h"

namespace tessaro::platform {
namespace {

using sim::hex;

TEST(CharsetTest, ConvertsBothWays) {
  const struct {
    Charset charset;
    std::string_view text;
    std::string_view bytes;
  } cases[] = {
      {Charset::ascii, "", ""},
      {Charset::utf8, "é", "C3 A9"},
      {Charset::utf16, "A😀", "FFFE 4100 3DD8 00DE"},
      {Charset::utf16BigEndian, "A€", "0041 20AC"},
      {Charset::utf16LittleEndian, "A€", "4100 AC20"},
      {Charset::latin1, "é¤", "E9 A4"},
      {Charset::latin2, "łő", "B3 F5"},
      {Charset::latin9, "€œ", "A4 BD"},
      {Charset::windows1252, "€™", "80 99"},
  };
  // Encoding as utf16 writes the mark FFFE and then the low byte first, while the two variants
  // with a named order write no mark.
  for (const auto& [charset, text, bytes] : cases) {
    EXPECT_EQ(encodeText(text, charset), hex(bytes)) << text;
    EXPECT_EQ(decodeText(hex(bytes), charset), text);
  }
}

TEST(CharsetTest, FindsTheByteOrderOfUtf16) {
  // The last two samples have no mark, so the order has to be inferred from the bytes themselves.
  for (const auto* bytes : {"FEFF 004F 004B", "FFFE 4F00 4B00", "004F 004B", "4F00 4B00"}) {
    EXPECT_EQ(decodeText(hex(bytes), Charset::utf16), "OK") << bytes;
  }
}

TEST(CharsetTest, RefusesOrReplacesWhatASetLacks) {
  EXPECT_FALSE(encodeText("€", Charset::latin1));
  EXPECT_FALSE(encodeText("\xFF", Charset::utf8));
  EXPECT_FALSE(decodeText(hex("41 80"), Charset::ascii));
  // The first of these ends in half a unit; the next has a high surrogate followed by a plain "A".
  EXPECT_FALSE(decodeText(hex("FFFE 4100 42"), Charset::utf16));
  EXPECT_FALSE(decodeText(hex("FFFE 3DD8 4100"), Charset::utf16));
  // One 3F stands for the whole emoji, although it takes four bytes in UTF-8.
  EXPECT_EQ(encodeTextLossy("é😀€\xFFz", Charset::latin9), hex("E9 3F A4 3F 7A"));
  EXPECT_EQ(encodeTextLossy("aéb", Charset::ascii, '_'), toBytes("a_b"));
}

TEST(RegexTest, TellsAWholeMatchFromAPartialOne) {
  const Regex digits("^[0-9]+$");
  EXPECT_TRUE(digits.matches("123"));
  // In many engines $ also matches before a final newline, so "123\n" checks that the match
  // reaches the very end.
  for (const auto* text : {"", "123\n", "12a", "12\xFF"}) EXPECT_FALSE(digits.matches(text)) << text;
  // The first alternative matches just "a"; a whole match requires going on to try "ab".
  EXPECT_TRUE(Regex("a|ab").matches("ab"));
  EXPECT_TRUE(Regex("É.", Regex::Case::ignored).matches("é€"));
  EXPECT_THROW(Regex("(a"), Exception);
}

TEST(RegexTest, FindsAndReplacesWithGroups) {
  const auto match = Regex("(x)?([0-9]+)(y)?").find("é 42");
  ASSERT_TRUE(match);
  // Offsets count bytes: two for é and one for the space. Groups that took no part are empty, so
  // the numbering holds.
  EXPECT_EQ(match->offset, 3u);
  EXPECT_THAT(match->groups, testing::ElementsAre("42", "", "42", ""));

  const Regex pan(R"(\b(\d{6})\d{6}(\d{4})\b)");
  // Sixteen digits split into 6, 6 and 4, and the middle six become one "*". The last $ in the
  // replacement names no group and is written literally.
  EXPECT_EQ(pan.replaceAll("4111111111111111 \xFF 5500000000000004 $", "$1*$2$"), "411111*1111$ \xFF 550000*0004$ $");
  // The empty matches lie before é, before b and at the end; none falls between the two bytes of
  // é.
  EXPECT_EQ(Regex("x*").replaceAll("éb", "-"), "-é-b-");
  EXPECT_EQ(Regex("aa").findAll("aaaaa").size(), 2u);
}

TEST(RegexTest, SurvivesLongAndExplosiveInput) {
  EXPECT_TRUE(Regex("(a|b)*").matches(std::string(50'000, 'a')));
  // The a's can be divided among the nested repeats in exponentially many ways, so trying each of
  // them would never finish.
  EXPECT_FALSE(Regex("(a+)+").matches(std::string(5'000, 'a') + '!'));
}

TEST(RegexTest, KnowsLettersAndDigitsOfEveryScript) {
  for (const char32_t c : {U'a', U'7', U'é', U'Ж', U'字', U'٣'}) EXPECT_TRUE(isLetterOrDigit(c));
  for (const char32_t c : {U' ', U'_', U'€', U'😀', U'\0'}) EXPECT_FALSE(isLetterOrDigit(c));
}

}  // namespace
}  // namespace tessaro::platform

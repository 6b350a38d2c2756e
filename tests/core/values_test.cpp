/*
 * Checks the value types and text helpers with tables of literal input and expected output:
 * decimal numbers, integers in text, splitting and masking, UTF-8, and the tree of loosely typed
 * values. Decimals are compared both as numbers and as written text, because rounding and the sign
 * of zero show only in the text. Failure is expected as an empty result, a null value or a
 * documented fallback such as 0, and no test depends on another.
 */
#include "sim/kit/fixture.h"
#include "tessaro/core/decimal.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/core/value.h"

namespace tessaro {
namespace {

using testing::ElementsAre;

// For text known to be a number: `value()` throws on anything else, so a mistyped vector fails its
// test.
Decimal number(std::string_view text) { return Decimal::parse(text).value(); }

TEST(Decimal, ParsesOnlyNumbersAndWritesThemPlainly) {
  // The last two rows keep 38 digits. An exact tie goes to the even 8, while a single 1 far behind
  // the 5 lifts it to 9.
  const std::pair<const char*, const char*> cases[] = {
      {"012.340", "12.34"},
      {"-.05", "-0.05"},
      {"+12.", "12"},
      {"1.2e3", "1200"},
      {"5E-3", "0.005"},
      {"-0.00", "0"},
      {"0.123456789012345678901234567890123456785", "0.12345678901234567890123456789012345678"},
      {"0.1234567890123456789012345678901234567850001", "0.12345678901234567890123456789012345679"}};
  for (const auto& [text, plain] : cases) EXPECT_EQ(number(text).text(), plain);
  // Exponents have a limit too, and the last one would not even fit in 32 bits.
  for (const char* bad : {"", ".", "-", "1,5", " 1", "1e", "0x10", "1e401", "1e-99999999999"}) {
    EXPECT_FALSE(Decimal::parse(bad)) << bad;
  }
  EXPECT_EQ(Decimal::parseLeading(" 12.50 each"), number("12.5"));
  EXPECT_FALSE(Decimal::parseLeading("$12"));
}

TEST(Decimal, RoundsTiesAsAsked) {
  struct Case {
    const char *text, *halfEven, *halfUp, *towardZero;
  };
  // 2.345 and 2.355 are both ties: half-even goes to 2.34 and 2.36, since 4 and 6 are even. A
  // negative amount that rounds to zero loses its minus sign.
  for (const Case& row : {Case{"2.345", "2.34", "2.35", "2.34"}, Case{"2.355", "2.36", "2.36", "2.35"},
                          Case{"-0.005", "0.00", "-0.01", "0.00"}, Case{"9.9951", "10.00", "10.00", "9.99"},
                          Case{"7", "7.00", "7.00", "7.00"}}) {
    EXPECT_EQ(number(row.text).fixedText(2, Rounding::halfEven), row.halfEven);
    EXPECT_EQ(number(row.text).fixedText(2, Rounding::halfUp), row.halfUp);
    EXPECT_EQ(number(row.text).fixedText(2, Rounding::towardZero), row.towardZero);
  }
}

TEST(Decimal, ArithmeticIsExact) {
  EXPECT_EQ(number("0.1") + number("0.2"), number("0.3"));
  // In binary floating point this product falls just below 1999 and would be cut to 1998.
  EXPECT_EQ((number("19.99") * Decimal(100)).toInteger(), 1999);
  EXPECT_EQ((number("-99999999999999999999999999999999999999") - Decimal(1)), number("-1e38"));
  EXPECT_EQ(Decimal(-2).dividedBy(Decimal(3))->text(), "-0.66666666666666666666666666666666666667");
  EXPECT_EQ(Decimal(1).dividedBy(number("0.08")), number("12.5"));
  EXPECT_FALSE(Decimal(1).dividedBy({}));
  EXPECT_LT(number("9.99"), number("10"));
  EXPECT_GT(number("1e-300"), number("-1e300"));
  EXPECT_EQ(Decimal(INT64_MIN).toInteger(), INT64_MIN);
  EXPECT_FALSE(number("9223372036854775808").toInteger());
  EXPECT_FALSE(number("0.5").toInteger());
}

TEST(Text, IntegersAreStrictOrLenient) {
  EXPECT_EQ(leadingInteger(" +12.9x"), 12);
  EXPECT_EQ(leadingInteger("x1"), 0);
  EXPECT_EQ(leadingInteger("+-1"), 0);
  // The lenient form stops at the nearest limit when a number is too large, where `parseInteger`
  // refuses it.
  EXPECT_EQ(leadingInteger("-99999999999999999999"), INT64_MIN);
  EXPECT_EQ(leadingInt32("2147483648"), INT32_MAX);
  EXPECT_EQ(parseInteger("-007"), -7);
  for (const char* bad : {"", "1 ", "1.0", "9223372036854775808"}) EXPECT_FALSE(parseInteger(bad)) << bad;
}

TEST(Text, SplittingKeepsEmptyPieces) {
  EXPECT_THAT(split(",a,,", ","), ElementsAre("", "a", "", ""));
  // The first two letters become one and the third stays. The result is not searched again, or it
  // would shrink to a single letter.
  EXPECT_EQ(replaceAll("aaa", "aa", "a"), "aa");
  // An empty pattern would match everywhere, so it must leave the text alone.
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(trimmed(" \n "), "");
  EXPECT_EQ(padLeft("1234", 3, '0'), "1234");
}

TEST(Text, MaskingHidesOnlyTheMiddleDigits) {
  EXPECT_EQ(maskedMiddle("476173", "0010", 16, 'X'), "476173XXXXXX0010");
  EXPECT_EQ(maskedMiddle("", "0010", 13, '*'), "*********0010");
  // The accented letter is two bytes but one character, so a length of 3 leaves two to mask.
  EXPECT_EQ(maskedMiddle("", "\u00e9", 3, '*'), "**\u00e9");
  // A length that the digits shown already fill hides nothing and never wraps round.
  EXPECT_EQ(maskedMiddle("476173", "0010", 10, 'X'), "4761730010");
  EXPECT_EQ(maskedMiddle("476173", "0010", 4, 'X'), "4761730010");
}

TEST(Utf8, CountsAndCutsByCharacter) {
  const std::string text = "a\u00E9\u20AC\U0001F4B3";
  EXPECT_EQ(utf8::decode(text), U"a\u00E9\u20AC\U0001F4B3");
  EXPECT_EQ(utf8::encode(utf8::decode(text)), text);
  EXPECT_EQ(utf8::length(text), 4U);
  // The last character lies above U+FFFF and takes a surrogate pair: 3 + 2 units.
  EXPECT_EQ(utf8::utf16Length(text), 5U);
  EXPECT_EQ(utf8::substring(text, 1, 2), "\u00E9\u20AC");
  EXPECT_EQ(utf8::substring(text, 9), "");
  // The limit counts bytes: 1 + 2 fit, and the three of the euro sign would make 6. A character is
  // never split.
  EXPECT_EQ(utf8::truncated(text, 5), "a\u00E9");
  EXPECT_EQ(utf8::fromLatin1(Bytes{0xE9}), "\u00E9");
  // In turn: a lone continuation byte, an overlong slash, a character cut short, a surrogate, a
  // code point above U+10FFFF, and a byte that UTF-8 never uses.
  for (const char* bad : {"\x80", "\xC0\xAF", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    EXPECT_FALSE(utf8::isValid(bad));
  }
}

TEST(Value, ReadingNeitherThrowsNorConverts) {
  Value reply = Value::Map{{"data", Value::Map{{"name", "x"}, {"count", 3}, {"key", nullptr}}}};
  EXPECT_EQ(reply["data"]["name"].text(), "x");
  EXPECT_EQ(reply["data"]["count"].number(), Decimal(3));
  EXPECT_FALSE(reply["data"]["count"].text());
  EXPECT_TRUE(reply["data"]["name"]["deeper"].isNull());
  // A key that holds null is still present, though reading it looks the same as reading a missing
  // one.
  EXPECT_TRUE(reply["data"].contains("key"));
  EXPECT_FALSE(reply["data"].contains("other"));

  // The source is a part of the value being overwritten, so the assignment must secure it before
  // it lets go of the old tree.
  reply = reply["data"];
  reply = reply["name"];
  EXPECT_EQ(reply, Value("x"));
}

}  // namespace
}  // namespace tessaro

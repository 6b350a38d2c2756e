/*
 * These tests check JSON in both directions: text parsed into values, and values written as text.
 * They cover exact numbers, the errors for malformed or too deeply nested input, and the compact
 * and pretty layouts. Writing is also checked with jq, because a round trip through the same code
 * could hide a mistake made on both sides.
 */
#include "tessaro/platform/documents/json.h"

#include "sim/kit/fixture.h"

namespace tessaro::platform {
namespace {

using JsonTest = sim::SimulatedTest;

TEST_F(JsonTest, ReadsEveryKind) {
  const Value expected =
      Value::Map{{"list", Value::List{true, nullptr, -7, Value::Map{}}}, {"text", "é\n😀"}, {"twice", 2}};
  EXPECT_EQ(parseJson(R"( {"twice":1, "list":[true,null,-7,{}], "text":"\u00e9\n\ud83d\ude00", "twice":2} )"),
            expected);
  EXPECT_EQ(parseJson("\"alone\""), Value("alone"));
}

TEST_F(JsonTest, NumbersStayExact) {
  // A double would alter several of these. 9223372036854775807 is the largest signed 64-bit
  // integer, so the next number needs another representation, yet each must come back digit for
  // digit.
  const std::string numbers =
      "[0.1,1234567890123456.78,9223372036854775807,9223372036854775808,-123456789012345678901234567890]";
  EXPECT_EQ(toJson(parseJson(numbers).value()), numbers);
  EXPECT_EQ(parseJson("1.25E2")->number(), Decimal(125));
  EXPECT_EQ(parseJson("12")->integer(), 12);
}

TEST_F(JsonTest, MalformedAndDeepTextsAreErrorsThatQuoteNothing) {
  // The last text gets an explicit length of 8 so that its zero byte and "secret" are kept;
  // without it the string would end after "1", which is valid JSON.
  for (const std::string& text :
       std::vector<std::string>{"", "{", "[1,]", "{\"secret\" 1}", "\"secret", "1 2", "01", "1e999", "1e-999",
                                "\"\xFF\"", "\"\\ud800\"", std::string("1\0secret", 8)}) {
    const auto parsed = parseJson(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code, kJsonMalformed);
    EXPECT_THAT(parsed.error().description, testing::Not(testing::HasSubstr("secret")));
  }
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parseJson(nested(kJsonMaxDepth)));
  // A million open brackets must yield the depth error rather than recurse until the stack runs
  // out.
  EXPECT_EQ(parseJson(nested(1'000'000)).error().code, kJsonTooDeep);
}

TEST_F(JsonTest, WritesCompactAndPretty) {
  // Keys come out sorted, and the bytes 1, 2, 3 become the Base64 text "AQID".
  const Value value = Value::Map{{"b", Value::List{1, Value::List{}}}, {"a", Bytes{1, 2, 3}}};
  EXPECT_EQ(toJson(value), R"({"a":"AQID","b":[1,[]]})");
  EXPECT_EQ(toJson(value, JsonStyle::pretty), "{\n  \"a\" : \"AQID\",\n  \"b\" : [\n    1,\n    []\n  ]\n}");
}

TEST_F(JsonTest, AnyTextReachesAnotherReaderIntact) {
  std::string text = "é😀";
  for (char c = 1; c < 0x7F; ++c) text += c;
  // With -j, jq prints the decoded string without quotes or a final newline, so its output can be
  // compared directly.
  EXPECT_EQ(sim::runCommand("jq -j .", toJson(text)).output, text);
  EXPECT_EQ(toJson("a\xFF"), "\"a\uFFFD\"");
}

}  // namespace
}  // namespace tessaro::platform

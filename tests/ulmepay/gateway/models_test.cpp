/*
 * Checks the value types and text helpers beneath the gateway client, with no server involved.
 * Money amounts, URL coding and XML models are plain tests, since their results depend on the
 * input alone. Card checks run on the simulated fixture instead, because judging an expiry date
 * needs a known current date. Tables pair an input with its exact result, so changing a row
 * changes a rule that callers see.
 */
#include "sim/kit/fixture.h"
#include "tessaro/ulmepay/gateway/card_payment.h"
#include "tessaro/ulmepay/gateway/device_session.h"
#include "tessaro/ulmepay/gateway/soap_models.h"
#include "tessaro/ulmepay/gateway/url_coding.h"

namespace tessaro::ulmepay {
namespace {

using Amount = TenderStationCurrencyAmount;
using CardChecksTest = sim::SimulatedTest;
using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

TEST(CurrencyAmount, ReadsAnyTextAndKeepsItsPlaces) {
  // A minus sign counts only in first place, so $-5.25 loses it. The last point sets the places:
  // 1.2.3 becomes the digits 123 with one place, 12.3. The final row does not fit 64 bits and
  // stops at the lowest value.
  const std::pair<const char*, const char*> cases[] = {{"$1,234.5", "1234.5"},
                                                       {"-$5.25", "-5.25"},
                                                       {"$-5.25", "5.25"},
                                                       {"5.", "5"},
                                                       {".05", "0.05"},
                                                       {"1.2.3", "12.3"},
                                                       {"", "0"},
                                                       {"0.000000000001", "0.000000000001"},
                                                       {"-99999999999999999999", "-9223372036854775808"}};
  for (const auto& [text, written] : cases) EXPECT_EQ(Amount(text).toString(), written);
  EXPECT_EQ(Amount("-1234567.895").toCurrencyString(), "-$1,234,567.90");
  EXPECT_EQ(Amount("123.004").toCurrencyString(), "$123.00");
}

TEST(CurrencyAmount, ArithmeticAlignsAndSaturates) {
  Amount small("5.5"), ten("10.00"), four("4.00");
  EXPECT_EQ(ten.add(small).toString(), "15.50");
  // Adding raised small itself from one place to two, to align it with ten, so this check must
  // follow the addition.
  EXPECT_EQ(small.precision(), 2U);
  EXPECT_EQ(small.sub(ten).subInt(1).toString(), "-5.50");
  EXPECT_EQ(Amount("1.5").multiply(Amount("2.25")).toString(), "3.375");
  EXPECT_EQ(ten.divide(four).toString(), "2.5000");
  EXPECT_EQ(Amount("7.00").divideByInt(-3).toString(), "-2.33");
  EXPECT_EQ(Amount("7.00").divideByInt(0).toString(), "0.00");
  // One whole unit more would pass INT64_MAX, so the sum stops there; multiplying by -2 then stops
  // at INT64_MIN instead of wrapping round.
  EXPECT_EQ(Amount(INT64_MAX, 2).addInt(1).multiplyByInt(-2).amount(), INT64_MIN);
}

TEST(UrlCoding, TheEncodersDiffer) {
  EXPECT_EQ(rawurlencode("a b+=&/%#~!*'();:@$,?"), "a%20b%2B%3D%26%2F%25%23~!*'();:@$,?");
  EXPECT_EQ(rawurlencode("é"), "");
  EXPECT_EQ(rawurlencodeIOS7("é!"), "%C3%A9%21");
  // This encoder writes one byte for each character, the low byte of its code point: U+00E9 gives
  // %E9, and U+0141 gives 0x41, the letter A.
  EXPECT_EQ(rawurlencodeAll("é \u0141"), "%E9%20A");
  EXPECT_EQ(rawurldecode("%E9"), "");
  EXPECT_EQ(rawurldecode("100%&%zz%4%c3%a9%"), "100%&%zz%4é%");
  EXPECT_EQ(TenderStationUeSession::rawurldecode("Over+100%+of+limit"), "Over 100% of limit");
  EXPECT_EQ(rawurldecodeAll("%E9 a+%4"), "éa4");
}

TEST(XmlModels, EntitiesThatMeanNothingStayAsWritten) {
  // Decoding makes a single pass, so an ampersand that it produces does not start another entity.
  // A numeric reference may lack its semicolon: number 65 followed by b gives Ab.
  EXPECT_EQ(TenderStationUesoapObject::htmlEntityDecode("&lt;a&amp;lt;&#65;&#x41;&#65b&#233;"), "<a&lt;AAAbé");
  for (const char* text : {"&#no&amp;", "&#x;", "&nbsp; &AMP; & &#", "&#0;&#xD800;&#1114112;&#99999999999;"}) {
    EXPECT_EQ(TenderStationUesoapObject::htmlEntityDecode(text), text);
  }
}

TEST(XmlModels, ElementsAreFoundByTheirExactName) {
  // BatchRefNum and ResultCode come before RefNum and Result, so matching part of a name would
  // pick the wrong value. The attribute must not make its element look self-closed, and Payload
  // lacks a closing tag, so it reads as empty.
  constexpr std::string_view kXml =
      R"(<BatchRefNum>9</BatchRefNum><RefNum a="/>">12abc</RefNum><ResultCode>A</ResultCode><Result>a&amp;b</Result>)"
      R"(<Error/><Status>x</Status><isDuplicate>Yes</isDuplicate><AuthAmount>1.50</AuthAmount><NonTax>yes</NonTax>)"
      R"(<TransactionType>Auth Only</TransactionType><TemplateText>t</TemplateText><ECI>5</ECI><Payload>cut)";
  const TenderStationTransactionResponse response(kXml);
  EXPECT_EQ(response.RefNum, "12abc");
  EXPECT_EQ(response.Result, "a&b");
  EXPECT_EQ(response.Error, "");
  EXPECT_EQ(response.Payload, "");
  EXPECT_TRUE(response.isDuplicate);
  EXPECT_EQ(TenderStationUesoapTransactionResponse(kXml).authAmount->amount(), 150);
  EXPECT_EQ(TenderStationUesoapReceipt(kXml).ReceiptRefNum, 12);
  EXPECT_EQ(TenderStationUesoapCreditCardData(kXml).ECI, 5);
  EXPECT_EQ(TenderStationUesoapTransactionObject(kXml).TransactionType, "A");
  // Yes is matched with its case: isDuplicate holds Yes and is true, NonTax holds yes and is
  // false.
  EXPECT_FALSE(TenderStationUesoapTransactionDetail(kXml).NonTax);
}

TEST(XmlModels, ADetailWritesEveryElementEvenWhenEmpty) {
  TenderStationUesoapTransactionDetail detail;
  detail.Clerk = "<A&B>";
  detail.Tip = Amount("0.5");
  EXPECT_THAT(
      detail.getXML(),
      AllOf(StartsWith(R"(<Amount xsi:type="xsd:double"></Amount><Clerk xsi:type="xsd:string">&lt;A&amp;B&gt;<)"),
            HasSubstr(R"("xsd:integer">0</Currency>)"),
            EndsWith(R"(>0.5</Tip><AllowPartialAuth xsi:type="xsd:boolean">No</AllowPartialAuth>)")));
}

TEST_F(CardChecksTest, NumbersAreClassified) {
  // Positive codes are card types, negative ones refusals. Changing only the last digit of
  // 4111111111111111 breaks the Luhn sum and turns 2 into -13. Masked numbers can still get a
  // type, although their sum cannot be checked.
  const std::pair<const char*, int> cases[] = {
      {"4111 1111 1111 1111", 2}, {"4111111111111112", -13}, {"5555555555554444", 1},    {"36227206271667", 1},
      {"378282246310005", 3},     {"30569309025904", 4},     {"6011111111111117", 10},   {"3530111333300000", 28},
      {"201400000000009", 20},    {"2223003122003222", -14}, {"50000000000001", 33},     {"411111111111", -12},
      {"371449********8431", 3},  {"*411111******1111", 2},  {"411111********1111", -14}};
  for (const auto& [number, code] : cases) EXPECT_EQ(static_cast<int>(CreditCard::calCardType(number)), code) << number;

  TenderStationCreditCardPayment payment;
  EXPECT_TRUE(payment.isJCBCard("3530111333300000"));
  EXPECT_TRUE(payment.verifyCreditCard("4111111111111111 more"));
  for (const char* bad : {"", "abcd", "4111111111111112"}) EXPECT_FALSE(payment.verifyCreditCard(bad)) << bad;
  EXPECT_EQ(payment.getCCVerifyMsg, "Credit card is invalid");
}

TEST_F(CardChecksTest, ExpiryDatesAreJudgedInMarch2026) {
  // The current month is still valid. February of the same year fails on the month, December 2025
  // on the year, and three or six digits fail as a whole.
  const std::pair<const char*, std::string_view> cases[] = {
      {"0326", validExpDate},    {"01/27", validExpDate},  {"0226", invalidExpMonth}, {"1327", invalidExpMonth},
      {"0027", invalidExpMonth}, {"1225", invalidExpYear}, {"326", invalidExpDate},   {"032026", invalidExpDate}};
  for (const auto& [date, message] : cases) EXPECT_EQ(expiryMessage(date), message) << date;
}

TEST_F(CardChecksTest, SwipesOfEitherTrackAreRead) {
  for (const char* track1 :
       {"%B4111111111111111^DOE/JANE ^2812101000000?", "B4111111111111111^DOE/JANE ^2812101000000?"}) {
    const TenderStationMWCCParser card(track1);
    EXPECT_EQ(card.creditCardNumber, "4111111111111111");
    EXPECT_EQ(card.creditCardHolderName, "DOE/JANE ");
    EXPECT_EQ(card.creditCardExpDate, "1228");
    EXPECT_TRUE(card.isValidCard && card.isValidExp);
  }
  TenderStationCreditCardPayment payment;
  payment.parseMagswipeData(";5555555555554444=2712101?");
  EXPECT_TRUE(payment.isValidExp);
  // Data without a track layout leaves the date of the previous swipe, 1227, in place but clears
  // the flag, so the flag has to be read before the date.
  payment.parseMagswipeData(std::string(20, '1'));
  EXPECT_EQ(payment.creditCardExpDate, "1227");
  EXPECT_FALSE(payment.isValidExp);
  payment.parseMagswipeData(";5555555555554444=2712101" + std::string(16, '0'));
  EXPECT_EQ(payment.creditCardNumber, "");
}

}  // namespace
}  // namespace tessaro::ulmepay

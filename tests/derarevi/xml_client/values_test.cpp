/*
 * Pins the exact texts, numbers and XML that the value types, the conversion arithmetic and the
 * XML writer produce. Refusals pass through thrownBy, which folds an exception into one string so
 * that its name and reason are compared together. The writer tests depend on call order, because
 * what a call may do depends on which tag or element is open at that moment.
 */
#include "tessaro/derarevi/xml_client/values.h"

#include <gmock/gmock.h>

#include "tessaro/core/error.h"
#include "tessaro/derarevi/xml_client/xml_writer.h"
#include "tessaro/platform/documents/archive.h"

namespace tessaro::derarevi {
namespace {

// Exceptions of another type are not caught and fail the test by escaping. The text "nothing"
// keeps a call that did not throw apart from one that threw.
std::string thrownBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& exception) {
    return exception.name + ": " + exception.reason;
  }
  return "nothing";
}

Decimal number(std::string_view text) { return Decimal::parse(text).value(); }

TEST(EnumerationTest, ParsesWholeTextsInAnyCase) {
  EXPECT_EQ(static_cast<int>(CEXRequestTypeParser::parse("voicereferralnotification")), 12);
  EXPECT_EQ(static_cast<int>(CEXRequestTypeParser::parse("DEFERREDAUTH")), 15);
  EXPECT_EQ(static_cast<int>(CEXResultCodeParser::parse("10")), 4);
  EXPECT_EQ(static_cast<int>(CEXErrorCodeParser::parse("1006")), 24);
  EXPECT_EQ(static_cast<int>(CEXErrorCodeParser::parse("8003")), 48);
  EXPECT_EQ(static_cast<int>(CEXVoidReasonParser::parse("01")), 4);
  // Codes are matched as texts, not numbers: "01" is known and "1" is not, so leading zeros must
  // survive.
  EXPECT_FALSE(CEXVoidReasonParser::find("1"));
  EXPECT_EQ(thrownBy([] { CEXResultCodeParser::parse(" 10"); }), "InvalidArgument: Unknown code:  10");
  EXPECT_THROW(wireText(static_cast<RequestType>(16)), Exception);
}

TEST(ValuesTest, AbsentDiffersFromEmpty) {
  const CEXAddress oneLine = CEXAddress::initWithRecipient({}, "1 High St", {}, {}, "", {});
  // An absent part prints as (null) and an empty one as nothing, which gives the two adjacent
  // colons. The absent recipient does not show up at all.
  EXPECT_EQ(oneLine.description(), "1 High St:(null):(null)::(null)");
  EXPECT_TRUE(CEXAddress{}.isEmpty());
  EXPECT_FALSE(CEXAddress{.city = ""}.isEmpty());

  EXPECT_EQ((CEXExtendedProperty{"a", ""}), (CEXExtendedProperty{"a", ""}));
  // Without a value, two identical properties still count as unequal, while an empty value
  // compares as usual.
  EXPECT_NE(CEXExtendedProperty{"a"}, CEXExtendedProperty{"a"});

  const CEXPointOfInteraction point{.make = "Melvo", .model = "", .serialNumber = "7"};
  EXPECT_EQ(point.encodeWithCoder(),
            Value(Value::Map{{"POIMake", "Melvo"}, {"POIModel", ""}, {"POISerialNumber", "7"}}));
  EXPECT_EQ(CEXPointOfInteraction::initWithCoder(*platform::unarchive(platform::archive(point.encodeWithCoder()))),
            point);
}

TEST(ValuesTest, ShortCurrencyCodesArePadded) {
  // Padding goes on the left up to three digits and never cuts: "8" becomes "008", and the four
  // digits of "0036" stay.
  for (const auto& [given, kept] : {std::pair{"8", "008"}, {"", "000"}, {"826", "826"}, {"0036", "0036"}}) {
    EXPECT_EQ(CEXCurrencyData(given, {}, {}, 2).numericCode, kept);
  }
}

TEST(ValuesTest, AServerTimeOutIsAtLeastThirtySeconds) {
  CEXServerUrl server("https://gateway.example", 30'000);
  EXPECT_EQ(thrownBy([] { CEXServerUrl({}, 29'999); }),
            "InvalidArgument: Timeout cannot be less than 30 seconds:29999");
  EXPECT_EQ(thrownBy([&] { server.setTimeout(1); }), "InvalidArgument: Timeout cannot be less than 30 seconds: 1");
  // The refused setTimeout(1) has left the earlier 30000 in place.
  EXPECT_EQ(server.description(), "https://gateway.example 30000");
}

// The expected values are from Python's decimal module.
TEST(ValuesTest, CurrencyConversionIsExact) {
  EXPECT_EQ(CEXDcc::Truncate(number("-1.239"), 2).text(), "-1.23");
  // Ties go to the even digit: 10.125 gives 10.12, but 10.135 gives 10.14.
  EXPECT_EQ(CEXDcc::convertTo(number("10.125"), Decimal(1), 2).text(), "10.12");
  EXPECT_EQ(CEXDcc::convertTo(number("10.135"), Decimal(1), 2).text(), "10.14");
  EXPECT_EQ(CEXDcc::convertFrom(Decimal(100), number("1.2777"), 2)->text(), "78.27");
  EXPECT_FALSE(CEXDcc::convertFrom(Decimal(100), Decimal(0), 2));

  // The rate is 1.23456 * 1.035 = 1.2777696, cut to 1.2777, where rounding would give 1.2778. The
  // amounts use the cut rate: 50 * 1.2777 = 63.885, a tie that becomes 63.88. The first amount is
  // 2^53 + 1 hundredths, which a double cannot hold.
  const auto [rate, converted] =
      CEXDcc::convert(2, {number("90071992547409.93"), Decimal(50), number("0.35"), number("2.5")}, number("1.23456"),
                      4, number("3.5"));
  EXPECT_EQ(rate.text(), "1.2777");
  EXPECT_EQ(converted.amount.text(), "115084984877825.67");
  EXPECT_EQ(converted.amountOther.text(), "63.88");
  EXPECT_EQ(converted.amountOtherTransactionFee.text(), "0.45");
  EXPECT_EQ(converted.amountTip.text(), "3.19");
}

TEST(XmlWriterTest, WritesOneEscapedLine) {
  CEXXmlWriter writer;
  writer.writeStartDocument(true);
  writer.writeStartElement("a");
  writer.writeAttribute("x", "'&lt;\"");
  writer.writeComment(" <c> ");
  writer.writeElement("empty", "");
  writer.writeString("1<2>");
  // An element closed without content is shortened to <b/>, whereas writeElement with an empty
  // text writes both tags.
  writer.writeStartElement("b");
  writer.writeEndElement();
  writer.writeEndElement();
  EXPECT_EQ(writer.close(),
            "<?xml version='1.0' encoding='US-ASCII' standalone='yes'?>"
            "<a x='&apos;&amp;lt;&quot;'><!-- <c> --><empty></empty>1&lt;2&gt;<b/></a>");
}

TEST(XmlWriterTest, RefusesCallsOutOfOrder) {
  CEXXmlWriter writer;
  EXPECT_EQ(thrownBy([&] { writer.writeEndElement(); }), "InvalidFormat: No open element");
  writer.writeStartElement("a");
  // Text ends the start tag, so an attribute is refused from here on although the element itself
  // is still open.
  writer.writeString("text");
  EXPECT_EQ(thrownBy([&] { writer.writeAttribute("x", "1"); }), "InvalidFormat: No open tag");
  EXPECT_EQ(thrownBy([&] { writer.close(); }), "InvalidFormat: Open tags: 1");
}

}  // namespace
}  // namespace tessaro::derarevi

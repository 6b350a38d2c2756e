/*
 * These tests drive the event-based XML reader and compare the events with a written transcript. A
 * handler receives starts, ends and text while the parse runs, and may end it early by aborting or
 * throwing. The cases cover encodings, early ends, malformed or enormous documents, and references
 * to outside files. Two entry points are compared: one takes bytes and obeys the declared
 * encoding, the other takes text that is already decoded.
 */
#include "tessaro/platform/documents/xml_reader.h"

#include <fmt/format.h>

#include "sim/kit/fixture.h"
#include "tessaro/platform/device/files.h"

namespace tessaro::platform {
namespace {

/// Writes the events down. The elements "stop" and "throw" do as they say.
struct Transcript : XmlHandler {
  // Writes "[name", then " id=" if there are attributes, with "none" when id is not among them,
  // then "|". The writing comes before the abort or throw, so the transcript still shows the
  // element that ended the parse.
  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    text.append("[").append(name);
    if (!attributes.empty()) text.append(" id=").append(attributes.find("id").value_or("none"));
    text += '|';
    if (name == "stop") abortParsing();
    if (name == "throw") throw Exception("Test", "from a callback");
  }
  void endElement(std::string_view /*name*/) override { text += ']'; }
  // Appending makes the transcript independent of how many pieces a run of text arrives in.
  void characters(std::string_view piece) override { text += piece; }

  std::string text;
};

using XmlReaderTest = sim::SimulatedTest;

TEST_F(XmlReaderTest, ReportsElementsAttributesReferencesAndCdata) {
  Transcript events;
  EXPECT_TRUE(parseXmlText("<s:a x='1' id='&lt;2'>b&amp;&#xE9;<c y=''/><d><![CDATA[<e>]]></d></s:a>", events));
  EXPECT_EQ(events.text, "[s:a id=<2|b&é[c id=none|][d|<e>]]");
}

TEST_F(XmlReaderTest, BytesFollowTheirDeclarationAndTextDoesNot) {
  // The bytes really are converted by iconv to match the declaration. The text stays UTF-8 under
  // the same declaration, which must therefore be ignored.
  for (const std::string encoding : {"UTF-8", "UTF-16", "ISO-8859-1"}) {
    const std::string document = "<?xml version='1.0' encoding='" + encoding + "'?><a>é</a>";
    Transcript fromBytes;
    EXPECT_TRUE(parseXml(asBytes(sim::runCommand("iconv -f UTF-8 -t " + encoding, document).output), fromBytes));
    EXPECT_EQ(fromBytes.text, "[a|é]") << encoding;
    Transcript fromText;
    EXPECT_TRUE(parseXmlText(document, fromText));
    EXPECT_EQ(fromText.text, "[a|é]") << encoding;
  }
}

TEST_F(XmlReaderTest, ACallbackCanEndTheParse) {
  Transcript aborted;
  EXPECT_EQ(parseXmlText("<a><stop/>more</a>", aborted).error().code, kXmlAborted);
  // Neither "more" nor a closing bracket follows, so no event is delivered after the abort.
  EXPECT_EQ(aborted.text, "[a|[stop|");
  Transcript thrower;
  EXPECT_THROW((void)parseXmlText("<a><throw/>more</a>", thrower), Exception);
  EXPECT_EQ(thrower.text, "[a|[throw|");
}

TEST_F(XmlReaderTest, MalformedDeepAndExplosiveDocumentsAreErrors) {
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "<a>";
  std::string explosive = "<!DOCTYPE a [<!ENTITY e0 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'>";
  // Each entity refers twice to the one before, so e40 would expand to 2^40 copies of e0.
  for (int i = 1; i <= 40; ++i) explosive += fmt::format("<!ENTITY e{0} '&e{1};&e{1};'>", i, i - 1);
  explosive += "]><a>&e40;</a>";

  for (const std::string& document :
       std::vector<std::string>{"", "text", "<a>", "<a></b>", "<a/><b/>", "<a>\xFF</a>", explosive}) {
    XmlHandler ignorant;
    const Result<> parsed = parseXml(asBytes(document), ignorant);
    ASSERT_FALSE(parsed) << document;
    EXPECT_NE(parsed.error().code, 0);
  }
  XmlHandler ignorant;
  // None of the 100,000 elements is closed, but the depth limit is reached before the missing end
  // tags matter.
  EXPECT_EQ(parseXmlText(deep, ignorant).error().code, kXmlTooDeep);
}

TEST_F(XmlReaderTest, ExternalEntitiesAreNotRead) {
  const auto secret = sandbox.root() / "secret";
  // The file exists with known content, so an empty element shows that the reference was skipped,
  // not that the file was missing.
  ASSERT_TRUE(writeFile(secret, asBytes("hunter2")));
  Transcript events;
  EXPECT_TRUE(parseXmlText("<!DOCTYPE a [<!ENTITY x SYSTEM 'file://" + secret.string() + "'>]><a>&x;</a>", events));
  EXPECT_EQ(events.text, "[a|]");
}

}  // namespace
}  // namespace tessaro::platform

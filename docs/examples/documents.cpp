/*
 * Reads an amount from a JSON or an XML document, and gives nothing if the document can't be
 * parsed.
 */
#include "tessaro/platform/documents/json.h"
#include "tessaro/platform/documents/xml_reader.h"

using namespace tessaro;

std::optional<Decimal> amountInJson(std::string_view text) {
  const Result<Value> reply = platform::parseJson(text);
  if (!reply) return std::nullopt;
  return (*reply)["data"]["amount"].number();
}

std::optional<Decimal> amountInXml(ByteView document) {
  struct Reader : platform::XmlHandler {
    void startElement(std::string_view, const platform::XmlAttributes&) override { text.clear(); }
    // Text may arrive in several pieces, so it is gathered until the end tag. If Amount occurs
    // twice, the last one counts.
    void characters(std::string_view piece) override { text += piece; }
    void endElement(std::string_view name) override {
      if (name == "Amount") amount = Decimal::parse(text);
    }

    std::string text;
    std::optional<Decimal> amount;
  } reader;
  if (!platform::parseXml(document, reader)) return std::nullopt;
  return reader.amount;
}

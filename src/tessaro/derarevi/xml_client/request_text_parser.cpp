/*
 * Runs a request text through an event-driven XML reader and picks out the terminal, the gateway
 * reference and the message type. The constructor fixes the bytes in the chosen charset, and
 * parsing then reports to the delegate what was collected.
 */
#include "tessaro/derarevi/xml_client/request_text_parser.h"

#include "tessaro/derarevi/peer_names.h"
#include "tessaro/platform/documents/xml_reader.h"

namespace tessaro::derarevi {
namespace {

struct InfoReader : platform::XmlHandler {
  void startElement(std::string_view /*name*/, const platform::XmlAttributes& /*attributes*/) override {
    // Text is gathered from the latest start tag on, so whitespace before a nested element doesn't
    // end up in its value.
    content.clear();
  }

  // Appends, because a reader may deliver one text in several pieces.
  void characters(std::string_view text) override { content += text; }

  void endElement(std::string_view name) override {
    if (name == "TerminalID") {
      info.terminalID = content;
    } else if (name == kGatewayReferenceElement) {
      info.deraReviReference = content;
    } else if (name == "MessageType") {
      const auto type = CEXRequestTypeParser::find(content);
      if (!type) return abortParsing();
      info.requestType = *type;
    }
  }

  CEXRequestInfo info;
  std::string content;
};

}  // namespace

// UTF-16 holds the same characters as UTF-8, so only ASCII makes a difference.
CEXClientRequestXmlParser::CEXClientRequestXmlParser(std::string_view requestXml, XmlEncoding encoding)
    : requestXml_(platform::encodeTextLossy(
          requestXml, encoding == XmlEncoding::usAscii ? platform::Charset::ascii : platform::Charset::utf8)) {}

void CEXClientRequestXmlParser::parse(CEXClientRequestXmlParserDelegate& delegate) const {
  // A fresh reader for each call keeps results from one parse out of the next.
  InfoReader reader;
  const bool success = platform::parseXmlText(asText(requestXml_), reader).has_value();
  delegate.parserFinishedParsing(success, std::move(reader.info));
}

}  // namespace tessaro::derarevi

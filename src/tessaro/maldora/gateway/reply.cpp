/*
 * Reads a gateway reply in two steps, so that the message inside it cannot spoil the parsing of
 * the rest. The message is cut out of the raw bytes first. What remains is converted from Latin-1
 * to UTF-8 and parsed, and the texts directly under "receipt" become the entries.
 */
#include "tessaro/maldora/gateway/reply.h"

#include <vector>

#include "tessaro/core/utf8.h"
#include "tessaro/maldora/log.h"
#include "tessaro/platform/documents/xml_reader.h"

namespace tessaro::maldora {
namespace {

class ReceiptReader : public platform::XmlHandler {
 public:
  void startElement(std::string_view name, const platform::XmlAttributes&) override {
    path_.emplace_back(name);
    // Empties the entry so that a repeated element replaces the earlier one. characters() appends,
    // because a parser may deliver one text in pieces.
    if (isInEntry()) receipt[path_.back()].clear();
  }
  void endElement(std::string_view) override { path_.pop_back(); }
  void characters(std::string_view text) override {
    if (isInEntry()) receipt[path_.back()] += text;
  }

  Fields receipt;

 private:
  bool isInEntry() const { return path_.size() == 3 && path_[1] == "receipt"; }

  std::vector<std::string> path_;
};

/// An SPDH message holds control bytes, which no XML reader would take.
Bytes cutOutMessage(std::string& document) {
  constexpr std::string_view kStartTag = "<Message>";
  const std::size_t tag = document.find(kStartTag);
  // Without a start tag, `tag` is npos and a search from there finds nothing, so the test below
  // covers both tags.
  const std::size_t end = document.find("</Message>", tag);
  if (end == std::string::npos) return {};
  const std::size_t start = tag + kStartTag.size();
  Bytes message = toBytes(std::string_view(document).substr(start, end - start));
  document.erase(start, message.size());
  return message;
}

}  // namespace

GatewayReply parseGatewayReply(ByteView body) {
  std::string document = toText(body);
  GatewayReply reply{.message = cutOutMessage(document)};
  logLine("BEFORE xml string");
  ReceiptReader reader;
  if (platform::parseXmlText(utf8::fromLatin1(asBytes(document)), reader)) reply.receipt = std::move(reader.receipt);
  logLine("AFTER xml string");
  return reply;
}

}  // namespace tessaro::maldora

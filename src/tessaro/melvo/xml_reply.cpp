/*
 * Flattens an XML reply into one map while the parser streams through it: text gathers in a buffer
 * until an element ends, and is then stored under that element's name. A repeated name keeps its
 * last text.
 */
#include "tessaro/melvo/xml_reply.h"

#include <utility>

#include "tessaro/core/text.h"
#include "tessaro/platform/documents/xml_reader.h"

namespace tessaro::melvo::MPIXMLParserUtil {
namespace {

constexpr std::string_view kResponse = "response";

class RecordBuilder final : public platform::XmlHandler {
 public:
  void startElement(std::string_view name, const platform::XmlAttributes& /*attributes*/) override {
    if (name == kResponse) record.emplace();
  }

  void characters(std::string_view piece) override {
    // Even a blank piece creates the buffer, so an element with only white space is stored as
    // empty text.
    if (!text_) text_.emplace();
    *text_ += piece == "\r" ? piece : trimmed(piece);
  }

  void endElement(std::string_view name) override {
    if (name == kResponse) return;
    // Emptied before the checks below, so that a skipped element's text cannot run into the next
    // one.
    auto text = std::exchange(text_, std::nullopt);
    if (!record || name == "err_code" || name == "err_str") return;
    if (text) {
      (*record)[std::string(name)] = std::move(*text);
    } else {
      // An element without any text removes what an earlier one of the same name had stored.
      record->erase(std::string(name));
    }
  }

  std::optional<Record> record;

 private:
  std::optional<std::string> text_;
};

}  // namespace

std::optional<std::vector<Record>> parseXML(ByteView document) {
  RecordBuilder builder;
  if (!platform::parseXml(document, builder) || !builder.record) return std::nullopt;
  return std::vector<Record>{std::move(*builder.record)};
}

}  // namespace tessaro::melvo::MPIXMLParserUtil

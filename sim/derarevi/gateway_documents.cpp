/*
 * Turns request bodies into flat maps of fields and writes the XML answers. Reading decodes the
 * body by its Content-Type and feeds it to RequestReader, which files each text and known
 * attribute under its path. Writing builds the answer from nested element strings, drawing on both
 * the request and the chosen answer. decodedBody() and encodedReply() share charsetOf(), so a
 * reply uses the character set of its request.
 */
#include "sim/derarevi/gateway_documents.h"

#include <fmt/format.h>

#include <array>

#include "sim/derarevi/xml_elements.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/documents/charset.h"
#include "tessaro/platform/documents/xml_reader.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::sim {
namespace {

// Attributes missing from this list are dropped while reading. One that the gateway is to look up
// with field(), as it does "autoconfirm", has to be added here.
constexpr auto kKnownAttributes = std::to_array<std::string_view>({"algorithm",
                                                                   "allowMultipleConfirm",
                                                                   "autoconfirm",
                                                                   "contactless",
                                                                   "fallback",
                                                                   "firmwareName",
                                                                   "firmwareVersion",
                                                                   "format",
                                                                   "id",
                                                                   "make",
                                                                   "model",
                                                                   "other",
                                                                   "otherTransactionFee",
                                                                   "rounding",
                                                                   "serialNumber",
                                                                   "subtype",
                                                                   "tagid",
                                                                   "tip",
                                                                   "type",
                                                                   "unit",
                                                                   "version"});

// Keeps the open elements as a stack in names_, from which path() derives the key for whatever is
// being stored.
class RequestReader : public platform::XmlHandler {
 public:
  explicit RequestReader(DeraReviRequest& request) : request_(request) {}

  void startElement(std::string_view name, const platform::XmlAttributes& attributes) override {
    names_.emplace_back(name);
    // Drops text that the parent had before this child, such as indentation.
    text_.clear();
    // Stored at the start tag, under the path that already includes this element, so that
    // endElement() can read "tagid" and "id" back from the fields.
    for (const std::string_view attribute : kKnownAttributes) {
      if (const auto value = attributes.find(attribute))
        request_.fields[fmt::format("{}@{}", path(), attribute)] = *value;
    }
  }

  // Appends, because a parser may deliver one text in several pieces.
  void characters(std::string_view text) override { text_ += text; }

  void endElement(std::string_view name) override {
    // Repeated tags share one path, and each start tag overwrites the attribute stored there.
    // Reading it at the end tag therefore gives the tag just closed, before the next one replaces
    // it.
    if (name == "ICCTag") request_.iccTags[request_.field(path() + "@tagid")] = text_;
    if (name == "ExtendedProperty") request_.extendedProperties[request_.field(path() + "@id")] = text_;
    // Must follow the two lookups above, as it empties text_. Emptying it also keeps a child's
    // text out of its parent. Containers get an entry as well, which writeDeraReviAnswer() relies
    // on.
    request_.fields[path()] = std::exchange(text_, {});
    names_.pop_back();
  }

 private:
  // Leaves out the root: Request, TransactionDetails, Amount becomes "TransactionDetails/Amount",
  // and an attribute of the root is filed as "@version". Needs at least one open element, so
  // endElement() pops the name last.
  std::string path() const { return join(std::span(names_).subspan(1), "/"); }

  DeraReviRequest& request_;
  std::vector<std::string> names_;
  std::string text_;
};

platform::Charset charsetOf(const HttpsRequest& request) {
  const std::string type = request.headers.find("Content-Type").value_or("");
  // Only the end of the header counts, as in "text/xml; charset=utf-16". Any other ending, or no
  // header, means ASCII.
  if (type.ends_with("utf-16")) return platform::Charset::utf16;
  return type.ends_with("utf-8") ? platform::Charset::utf8 : platform::Charset::ascii;
}

/// `attributes` begins with a blank.
std::string element(std::string_view name, std::string_view text, std::string_view attributes = {}) {
  // Only the text is escaped. Name and attributes go in as they stand, so callers must pass them
  // ready for XML.
  return fmt::format("<{0}{1}>{2}</{0}>", name, attributes, escapedXml(text));
}

std::string entryElements(std::string_view name, std::string_view attribute, const DeraReviAnswer::Entries& entries) {
  std::string xml;
  // Entries keep their order, and a key that occurs twice gives two elements.
  for (const auto& [key, text] : entries) xml += element(name, text, fmt::format(R"( {}="{}")", attribute, key));
  return xml;
}

std::string dateElement(std::string_view name, platform::Zone zone) {
  return element(name, platform::formatDate(platform::wallTime(), "yyyyMMddHHmmss", zone),
                 R"( format="yyyyMMddHHmmss")");
}

std::string transactionDetails(const DeraReviRequest& request, const DeraReviAnswer& answer,
                               std::string_view reference) {
  std::string xml = element("DeraReviReference", reference);
  xml += dateElement("LocalDateTime", platform::Zone::local);
  xml += dateElement("UTC", platform::Zone::utc);
  // Looks in the map instead of calling field(), which could not tell an empty reference from an
  // absent one. An empty one is echoed as well.
  if (const auto own = request.fields.find("TransactionDetails/Reference"); own != request.fields.end()) {
    xml += element("Reference", own->second);
  }
  if (!answer.extendedProperties.empty()) {
    xml += fmt::format("<ExtendedPropertyList>{}</ExtendedPropertyList>",
                       entryElements("ExtendedProperty", "id", answer.extendedProperties));
  }
  return fmt::format("<TransactionDetails>{}</TransactionDetails>", xml);
}

std::string result(const DeraReviRequest& request, const DeraReviAnswer& answer) {
  std::string xml = element("LocalResult", answer.localResult);
  // A confirmation without an amount therefore gets neither code nor amount, even when it
  // succeeds.
  if (answer.movesMoney() && !request.amount().empty()) {
    xml += element("AuthCode", answer.authCode);
    // Without a smaller approved amount, the request's own text is echoed unparsed.
    xml += element("AmountOnlineApproved",
                   answer.amountApproved ? std::to_string(*answer.amountApproved) : request.amount());
  }
  if (answer.authorisationEntity) xml += element("AuthorisationEntity", *answer.authorisationEntity);
  if (answer.referralTelephoneNumber) xml += element("ReferralTelephoneNumber", *answer.referralTelephoneNumber);
  if (!answer.errors.empty()) xml += fmt::format("<Errors>{}</Errors>", entryElements("Error", "code", answer.errors));
  return fmt::format("<Result>{}</Result>", xml);
}

// The card is the same for each answer. Only the ICC block varies, and it appears when tags were
// scripted.
std::string cardDetails(const DeraReviAnswer& answer) {
  std::string xml = element("CardReference", DeraReviGateway::kCardReference);
  xml += element("CardHash", DeraReviGateway::kCardHash);
  xml += element("PAN", DeraReviGateway::kMaskedPan);
  xml += element("ExpiryDate", "3012", R"( format="yyMM")");
  xml += R"(<CardScheme id="1"><Description>VISA</Description></CardScheme>)";
  if (!answer.iccTags.empty()) {
    xml += fmt::format(R"(<ICC type="EMV">{}</ICC>)", entryElements("ICCTag", "tagid", answer.iccTags));
  }
  return fmt::format("<CardDetails>{}</CardDetails>", xml);
}

}  // namespace

DeraReviRequest readDeraReviRequest(const HttpsRequest& request) {
  DeraReviRequest read{.xml = decodedBody(request)};
  RequestReader reader(read);
  // Parsing may fail after some fields were stored. Returning a new request with just the text
  // discards them, so type() is empty and the gateway refuses it as a bad request.
  if (!platform::parseXmlText(read.xml, reader)) return {.xml = read.xml};
  return read;
}

std::string writeDeraReviAnswer(const DeraReviRequest& request, const DeraReviAnswer& answer,
                                std::string_view reference) {
  // A refund that names a sale gets card details although it sent none.
  const bool namesCard =
      request.fields.contains("CardDetails") || (request.type() == "Refund" && !request.reference().empty());
  return fmt::format(R"(<?xml version="1.0"?><Response type="DeraReviXML" version="1.5.0">{}{}{}</Response>)",
                     transactionDetails(request, answer, reference), result(request, answer),
                     namesCard ? cardDetails(answer) : "");
}

std::string decodedBody(const HttpsRequest& request) {
  // A body that cannot be decoded counts as empty.
  return platform::decodeText(asBytes(request.body), charsetOf(request)).value_or("");
}

HttpsReply encodedReply(const HttpsRequest& request, std::string_view text) {
  // Echoes the request's Content-Type, so the header matches the encoding. Without one, the reply
  // is ASCII and labelled "text/xml".
  return {.body = toText(platform::encodeTextLossy(text, charsetOf(request))),
          .headers = {{"Content-Type", request.headers.find("Content-Type").value_or("text/xml")}}};
}

}  // namespace tessaro::sim

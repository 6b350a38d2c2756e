// The service's SOAP interface.
#include <fmt/format.h>

#include "tessaro/core/text.h"
#include "tessaro/ulmepay/gateway/exchange.h"
#include "tessaro/ulmepay/gateway/service.h"
#include "tessaro/ulmepay/peer_names.h"

namespace tessaro::ulmepay {
namespace {

using Service = TenderStationUesoapService;

// Ten seconds less than the limit of the form and REST calls.
constexpr auto kTimeout = 50s;
/// Every fault gets this code, whatever it says.
constexpr int kFaultCode = 91919;

// Placeholder 0 is the namespace, 1 the command, 2 the token's XML and 3 the command's elements.
// They are numbered because the command appears twice, in the opening and the closing tag. The
// pieces are joined with nothing between them, so each one that continues a tag starts with its
// own space.
constexpr std::string_view kEnvelope =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="{0}")"
    R"( xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")"
    R"( xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/")"
    R"( SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
    R"(<SOAP-ENV:Body><ns1:{1}>{2}{3}</ns1:{1}></SOAP-ENV:Body></SOAP-ENV:Envelope>)";

/// With the settings' credentials, and with the reply checked.
Result<std::string> call(const Service& service, std::string_view command, std::string_view commandBody) {
  const std::string envelope = Service::buildSoapBody(command, Service::Token::fromSettings(), commandBody);
  auto reply = Service::postSoapToURL(service.getURL(kSoapPath), envelope);
  if (!reply) return reply;
  // A reply can arrive and still be unusable. After this check, success means that the text is not
  // blank, has an XML declaration and shows no fault.
  if (const auto usable = Service::parseForException(*reply); !usable) return fail(usable.error());
  return reply;
}

}  // namespace

// Both the token's XML and the command body go in unchanged, so commandBody must already be
// finished elements, as textElement and element build them.
std::string Service::buildSoapBody(std::string_view command, const Token& token, std::string_view commandBody) {
  return fmt::format(kEnvelope, kSoapNamespace, command, token.getXML(), commandBody);
}

// Returns the reply unchecked. A caller that wants faults reported as errors has to pass it to
// parseForException, as call does.
Result<std::string> Service::postSoapToURL(std::string url, std::string_view data) {
  // The gateway expects this spelling of the header's name.
  return postText(std::move(url),
                  {{"Content-Type", "text/xml; charset=utf-8"}, {"SoapAction", std::string(kSoapAction)}}, data,
                  kTimeout);
}

// Searches the text and does not parse it. Blank comes first so that it gets its own message;
// otherwise it would fail the declaration test. A reply of "Bad Gateway" is quoted in full in the
// error's description.
Result<> Service::parseForException(std::string_view reply) {
  if (reply.empty()) return fail(kCorruptResponse, 0, "Blank response from server");
  if (!contains(reply, "<?xml")) {
    return fail(kCorruptResponse, 0, fmt::format("Unabled to parse server response: {}", reply));
  }
  if (contains(reply, "<SOAP-ENV:Fault>")) {
    // The fault's own text is not read. The error says the same for each one, with "91919" and
    // "Unknown" in its info.
    return fail(Error{.domain = std::string(kSoapFault),
                      .code = kFaultCode,
                      .description = "Error parsing xml response",
                      .info = {{"errorcode", std::to_string(kFaultCode)}, {"errortype", "Unknown"}}});
  }
  return {};
}

Result<std::string> Service::getReceipts(const std::optional<ReceiptRequest>& request) const {
  // Having no request is not an error: the result is a success with empty text, and nothing is
  // sent.
  if (!request) return "";
  // An empty content type means HTML.
  const std::string contentType = request->receiptcontenttype.empty() ? "HTML" : request->receiptcontenttype;
  return call(*this, "renderReceiptByName",
              textElement("RefNum", "xsd:integer", request->refnum) +
                  textElement("ReceiptName", "xsd:string", "PointOfSale") +
                  textElement("ContentType", "xsd:string", contentType));
}

std::optional<Service::Response> Service::voidTransaction(std::string_view refNum) const {
  const auto reply = call(*this, "voidTransaction", textElement("RefNum", "xsd:integer", refNum));
  // Transport errors and faults both end as nullopt, and the reason is dropped here.
  if (!reply) return std::nullopt;
  return Response(*reply);
}

// Uses the caller's token instead of the settings', and does not go through call. The reply is
// therefore unchecked, and a fault comes back as ordinary text for the caller to examine.
Result<std::string> Service::addCustomer(const Token& token, const SoapCustomer& customer) const {
  const std::string record = element("CustomerData", "ns1:CustomerObject", customer.getXML());
  return postSoapToURL(getURL(kSoapPath), buildSoapBody("addCustomer", token, record));
}

void Service::getReceiptsAsync(std::optional<ReceiptRequest> request,
                               Completion<Result<std::string>> getReceiptsComplete) const {
  runRequest([*this, request = std::move(request)] { return getReceipts(request); }, std::move(getReceiptsComplete));
}

void Service::voidTransactionAsync(std::string refNum,
                                   Completion<std::optional<Response>> voidTransactionComplete) const {
  requireCompletion(voidTransactionComplete, "voidTransactionAsync");
  runRequest([*this, refNum = std::move(refNum)] { return voidTransaction(refNum); },
             std::move(voidTransactionComplete));
}

void Service::addCustomerAsync(Token token, std::shared_ptr<const SoapCustomer> customer,
                               Completion<Result<std::string>> addCustomerComplete) const {
  // Must come before the work is started, because the closure dereferences the pointer without
  // another test.
  if (!customer) throw Exception{"InvalidArgumentException", "addCustomerAsync needs a customer"};
  requireCompletion(addCustomerComplete, "addCustomerAsync");
  runRequest(
      [*this, token = std::move(token), customer = std::move(customer)] { return addCustomer(token, *customer); },
      std::move(addCustomerComplete));
}

}  // namespace tessaro::ulmepay

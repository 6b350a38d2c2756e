/*
 * Builds the XML bodies for calls to the web service as plain strings, without keeping state or
 * sending anything. Arguments start as name and value pairs, become an argument array with the
 * values escaped, and are then set as finished XML into the common envelope. Dates are passed on
 * as given, so the caller must already have put them into the service's form.
 */
#include "tessaro/derarevi/soap/messages.h"

#include <fmt/format.h>

#include "tessaro/derarevi/model/endpoints.h"
#include "tessaro/derarevi/peer_names.h"
#include "tessaro/derarevi/xml_client/xml_writer.h"

namespace tessaro::derarevi::SOAPMessages {
namespace {

using Arguments = std::initializer_list<std::pair<std::string_view, std::string_view>>;

constexpr std::string_view kUserClass = "WebServiceUser";
constexpr std::string_view kDashboardClass = "WebServiceMerchantDashboard";

// Each pair becomes an inner array of two strings. Only the values are escaped, because the names
// are literals in this file; a raw ampersand in a password would make the whole document
// malformed. The declared size is written as given, not counted from the pairs.
std::string argumentList(int declaredSize, Arguments arguments) {
  std::string items;
  for (const auto& [name, value] : arguments) {
    items += fmt::format(
        R"(<item xsi:type="soapenc:Array" soapenc:arrayType="xsd:string[2]"><item>{}</item><item>{}</item></item>)",
        name, CEXXmlWriter::xmlSpecialChars(value));
  }
  return fmt::format(R"(<args soapenc:arrayType="soap1:ArrayOfString[{}]">{}</args>)", declaredSize, items);
}

// The arguments must be finished XML: they go in unescaped, since escaping here would turn their
// tags into text. The values fill the placeholders by position, five namespaces first, so both
// orders must change together.
std::string envelope(std::string_view className, std::string_view methodName, std::string_view arguments) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?>)"
      R"(<soap:Envelope xmlns:xsi="{}" xmlns:xsd="{}" xmlns:soap="{}" xmlns:soap1="{}" xmlns:soapenc="{}">)"
      "<soap:Body><soap1:CallNameValue><className>{}</className><methodName>{}</methodName>{}"
      "</soap1:CallNameValue></soap:Body></soap:Envelope>",
      kXmlSchemaInstanceNamespace, kXmlSchemaNamespace, kSoapEnvelopeNamespace,
      CEXXmlWriter::xmlSpecialChars(endpoints().webServiceNamespace), kSoapEncodingNamespace, className, methodName,
      arguments);
}

/// The service has always been told of three arguments, even where there are two.
std::string dashboardCall(std::string_view methodName, Arguments arguments) {
  return envelope(kDashboardClass, methodName, argumentList(3, arguments));
}

}  // namespace

std::string getLogonMessageWithVovezaUsername(std::string_view username, std::string_view password) {
  return envelope(kUserClass, "LogOn", argumentList(2, {{"EmailAddress", username}, {"Password", password}}));
}

std::string getIsLoggedOnMessage() { return envelope(kUserClass, "IsLoggedOn", R"(<args xsi:nil="true"/>)"); }

std::string getGetTransactionsMessageWithFromDate(std::string_view fromDate, std::string_view toDate) {
  return dashboardCall("GetTransactions", {{"FromUtc", fromDate}, {"ToUtc", toDate}, {"NewSearch", "true"}});
}

std::string getGetTransactionStatisticsMessageWithFromDate(std::string_view fromDate, std::string_view toDate) {
  return dashboardCall("GetTransactionsStats", {{"FromUtc", fromDate}, {"ToUtc", toDate}});
}

std::string getGetTransactionMessageWithDate(std::string_view date, std::string_view guid) {
  return dashboardCall("GetTransaction", {{"DateTimeUtc", date}, {"Guid", guid}});
}

}  // namespace tessaro::derarevi::SOAPMessages

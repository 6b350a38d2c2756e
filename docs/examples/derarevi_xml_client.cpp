/*
 * Sends one cash sale and sorts its outcome into approved, not approved, or failed, noting failed
 * sales that must be voided.
 */
#include "tessaro/derarevi/xml_client/client.h"

using namespace tessaro;
using namespace tessaro::derarevi;

// Once, for every client of the process.
Result<> useReliableExchanges() { return CEXClient::setConfigOption(DeraReviXmlConfigOptionsReliablityMode, true); }

// `request` already names the terminal, its key and the software.
Result<bool> sellForCash(CEXRequest request, const std::string& url, std::vector<std::string>& toVoid) {
  request.requestType = RequestType::auth;
  request.subType = SubTypeCash;
  request.amount = "1234";
  request.autoConfirm = true;

  CEXClient client;
  client.addServerUrl(url, 45'000);
  client.request = std::move(request);
  const Result<> sent = client.processRequest();
  // A completed exchange is not yet an approval: any other result code returns false, not an
  // error.
  if (sent) return client.response->resultCode == ResultCode::approved;

  const Value info = sent.error().info;
  if (info[DeraReviXmlRecoveryActionKey].text() == CEXRecoveryActionVoid) {
    // The caller still has to void the operations collected here.
    toVoid.push_back(*info[DeraReviXmlOperationReferenceKey].text());
  }
  return fail(sent.error());
}

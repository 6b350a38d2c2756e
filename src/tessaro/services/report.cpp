/*
 * Turns a report into JSON, signs it and posts it, stopping at the first step that yields nothing;
 * `giveUp` logs the reason and supplies the false result.
 */
#include "tessaro/services/report.h"

#include "tessaro/services/global.h"

namespace tessaro {
namespace {

bool giveUp(std::string_view reason) {
  Global::sharedGlobal().LibLog("The report was not sent: {}.", reason);
  return false;
}

}  // namespace

bool sendReport(const Value& report, std::string_view gateway, const DriverSetup& setup,
                std::shared_ptr<HTTPSDelgate> replyDelegate) {
  const auto transport = HTTPSControl::initwith("", setup.server, setup.token, std::move(replyDelegate));
  if (!transport) return giveUp("there is no token");
  const auto json = Global::genJSONFrom(report);
  if (!json) return giveUp("it cannot be written as JSON");
  const auto body = HTTPSControl::genRSASignrequest(*json, gateway);
  if (!body) return giveUp("there is no readable public key");

  transport->postrequest(*body);
  // True says that the request was handed to the transport, not that the server accepted it.
  return true;
}

}  // namespace tessaro

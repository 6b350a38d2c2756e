#include <fmt/format.h>

#include "tessaro/melvo/manager.h"

using namespace tessaro::melvo;

/// Starts a chip sale of 12.34 pounds with the card that is in the slot.
bool startSale(const std::string& serialNumber) {
  auto& manager = MelvoManager::sharedInstance();
  if (!manager.openSessionWithAccessorySerialNumber(serialNumber)) return false;

  manager.displayText("Please wait", nullptr);
  manager.startTransactionWithType(0, 1234, 826, [](MelvoManager& session, const MPIResponseData& reply) {
    if (!reply.isSuccess()) {
      session.displayText(fmt::format("Card error {}", reply.sw()), nullptr);
    } else if (MPIUtil::tlvObjectFromArray(reply.tlv(), tag::kOnlineAuthorisationRequired)) {
      // Send the template's children to the gateway, and its answer to continueTransaction.
      session.displayText("Authorising", nullptr);
    }
  });
  return true;
}

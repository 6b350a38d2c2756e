/*
 * Joins the PIN pad and the gateway into one shop, whose charges are read from the gateway's
 * ledger.
 */
#include "sim/maldora/shop.h"

namespace tessaro::sim {

MaldoraShop::MaldoraShop() {
  vOrirer.server().delayAlways(300ms);
  pinPad.plugIn();
}

void MaldoraShop::nextCustomer(bool isApproved) {
  // A decline that the previous customer left unused must not hit this one; an empty queue means
  // approval.
  vOrirer.forgetAnswers();
  if (!isApproved) vOrirer.answerNextWith(VorirerGateway::kDeclined);
}

void MaldoraShop::forgetPastSales() {
  vOrirer.forgetPastSales();
  // The returned list is dropped; taking it sets readerCommandCount back to 0.
  pinPad.takeHeard();
}

std::vector<Shop::Charge> MaldoraShop::openCharges() const {
  std::vector<Charge> charges;
  for (const VorirerGateway::Entry& entry : vOrirer.ledger()) {
    // Corrections are in the ledger as well, but only these types count as charges.
    const bool takesMoney = entry.type == "00" || entry.type == "02" || entry.type == "03";
    if (takesMoney && !entry.isTakenBack) charges.push_back({entry.transactionId, entry.cents});
  }
  return charges;
}

std::vector<std::string> MaldoraShop::secrets() const {
  return {std::string(VorirerGateway::kApiToken), std::string(RezariPinPad::kPan),
          std::string(RezariPinPad::kEncryptedTrack)};
}

}  // namespace tessaro::sim

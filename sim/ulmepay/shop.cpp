/*
 * Wires the gateway and the reader together at the start, then sets up customers and clears past
 * sales on both, so a caller deals with one shop.
 */
#include "sim/ulmepay/shop.h"

namespace tessaro::sim {

UlmepayShop::UlmepayShop() {
  ulmepay.becomeEveryHost();
  ulmepay.server().delayAlways(300ms);
  reader.plugIn();
}

Value UlmepayShop::configuration() const {
  return Value::Map{
      {"name", "ulmepay"}, {"sandbox", true}, {"login", UlmepayGateway::kSourceKey}, {"passkey", UlmepayGateway::kPin}};
}

void UlmepayShop::nextCustomer(bool isApproved) {
  // Queued on the gateway: the card itself reads as usual and the decline comes from the host.
  if (!isApproved) ulmepay.answerNextSale(UlmepayGateway::decline());
  // Drops customers left over from earlier, so the next start command meets this one.
  reader.forgetCustomers();
  reader.present({});
}

void UlmepayShop::forgetPastSales() {
  ulmepay.forgetPastSales();
  reader.clearCommands();
}

std::vector<Shop::Charge> UlmepayShop::openCharges() const {
  std::vector<Charge> charges;
  for (const UlmepayGateway::Entry& entry : ulmepay.ledger()) {
    if (entry.state != UlmepayGateway::State::approved) continue;
    // The point moves two places, so 12.34 is charged as 1234.
    charges.push_back({entry.refNum, Decimal::parse(entry.amount).value().shifted(2).toInteger().value()});
  }
  return charges;
}

std::vector<std::string> UlmepayShop::secrets() const {
  return {std::string(UlmepayGateway::kSourceKey), std::string(UlmepayGateway::kPin),
          std::string(CastlesReader::kHolder), std::string(CastlesReader::kEncryptedTrack),
          std::string(CastlesReader::kPinBlock)};
}

}  // namespace tessaro::sim

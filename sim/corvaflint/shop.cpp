/*
 * Plays a shop in which the card's comings and goings follow the reader's own commands. The
 * constructor hooks playCustomer() into the reader before plugging it in, so each intercepted
 * command can move the customer on. nextCustomer() arms one sale: the first card check then
 * inserts the card and the second removes it.
 */
#include "sim/corvaflint/shop.h"

#include "tessaro/core/encoding.h"

namespace tessaro::sim {
namespace {

constexpr std::uint16_t kCheckCard = 0x8100;

}  // namespace

CorvaFlintShop::CorvaFlintShop() {
  gateway_.install();
  reader_.configure([this](NavokReaderSettings& settings) {
    settings.intercept = [this](const navok_wire::Api& command) {
      playCustomer(command.id);
      return false;
    };
  });
  reader_.plug();
}

Value CorvaFlintShop::configuration() const {
  return Value::Map{{"name", "corvaflint"},
                    {"sandbox", true},
                    {"login", CorvaFlintGateway::kApiKey},
                    {"passkey", CorvaFlintGateway::kAccountToken}};
}

void CorvaFlintShop::nextCustomer(bool isApproved) {
  gateway_.setDeclining(!isApproved);
  reader_.removeCard();
  // Stored last, so a card check that sees this new state finds the gateway's verdict set and the
  // old card gone.
  customer_ = Customer::waiting;
}

void CorvaFlintShop::unplugReader() {
  reader_.unplug();
  reader_.removeCard();
}

// A sale's first card check asks for the card, and the next one waits for it to go.
void CorvaFlintShop::playCustomer(std::uint16_t command) {
  if (command != kCheckCard) return;
  const bool arrives = customer_ == Customer::waiting;
  // The states run waiting, paying, absent. Further checks stay at absent until nextCustomer() is
  // called.
  customer_ = arrives ? Customer::paying : Customer::absent;
  if (arrives) return reader_.insert();
  reader_.removeCard();
}

void CorvaFlintShop::forgetPastSales() {
  gateway_.forgetPastSales();
  reader_.forgetPastMessages();
}

std::vector<Shop::Charge> CorvaFlintShop::openCharges() const {
  std::vector<Charge> charges;
  for (const CorvaFlintCharge& charge : gateway_.openCharges()) charges.push_back({charge.reference, charge.cents});
  return charges;
}

std::vector<std::string> CorvaFlintShop::secrets() const {
  const NavokCard card;
  return {card.number, toHexUpper(card.encryptedTrack2), toHexUpper(NavokReaderSettings{}.onlineRequest),
          std::string(CorvaFlintGateway::kApiKey)};
}

}  // namespace tessaro::sim

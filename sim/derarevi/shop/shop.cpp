/*
 * Sets up one shop out of a simulated bank, terminal management server and card reader, and points
 * the driver's endpoints at it. The management server hands out the bank's address as "ServerUrl",
 * so a client that loads its configuration there ends up at this bank. Customers are played by
 * scripting the bank and inserting a card, and open charges are read back from the bank's ledger.
 */
#include "sim/derarevi/shop/shop.h"

#include "tessaro/derarevi/model/endpoints.h"
#include "tessaro/drivers/derarevi/driver.h"

namespace tessaro::sim {

DeraReviShop::DeraReviShop() {
  bank.setLatency(200ms);
  tms.configure({"ServerUrl", bank.url()});
  // Replaces the default document, which has a USD account alone, because `configure` overwrites a
  // property of the same name.
  tms.configure({"MerchantAccounts", DeraReviTms::merchantAccounts({"GBP", "USD"})});
  tms.configure({"OperatorPin", std::string(kOperatorPin)});
  for (const char* feature : {"CashSupported", "LinkedRefundsSupported", "StandaloneRefundsSupported"})
    tms.configure({feature, "Y"});
  reader.splitReads(16, 20ms);
  reader.plugIn();
  derarevi::setEndpoints({.liveTms = tms.url(), .testTms = tms.url()});
  derarevi::DeraReviDriver::setDatabasePassword(std::string(kDatabasePassword));
}

Value DeraReviShop::configuration() const {
  return Value::Map{{"name", "dodivaduda"},
                    {"sandbox", true},
                    {"login", "shop"},
                    {"passkey", kTerminalId},
                    {"passkey2", kTransactionKey}};
}

void DeraReviShop::nextCustomer(bool isApproved) {
  // Comes first, so that a decline left over from an earlier customer cannot hit this one.
  bank.dropScriptedAnswers();
  if (!isApproved) bank.answerNext({.localResult = "1"}, "Auth");
  reader.insertCard();
}

std::vector<Shop::Charge> DeraReviShop::openCharges() const {
  using State = DeraReviTransaction::State;
  std::vector<Charge> charges;
  for (const DeraReviTransaction& entry : bank.ledger()) {
    const bool isOpen = entry.state == State::authorised || entry.state == State::confirmed;
    // A refund can be in these states too, but it is not a charge.
    if (isOpen && entry.type != "Refund") charges.push_back({entry.reference, entry.amount});
  }
  return charges;
}

void DeraReviShop::forgetPastSales() {
  bank.forgetPastSales();
  reader.forgetCommands();
}

std::vector<std::string> DeraReviShop::secrets() const { return {MelvoCard{}.pan, std::string(kTransactionKey)}; }

}  // namespace tessaro::sim

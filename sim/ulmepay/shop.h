// A Castles reader and the UlmePay gateway, as one shop.
#pragma once

#include "sim/kit/shop.h"
#include "sim/ulmepay/gateway.h"
#include "sim/ulmepay/reader.h"

namespace tessaro::sim {

// Both simulators are public members, so a caller can script either one directly; the overrides
// cover what is common to shops. The reader is declared last and so is destroyed before the
// gateway.
class UlmepayShop : public Shop {
 public:
  UlmepayShop();

  Value configuration() const override;
  void nextCustomer(bool isApproved) override;
  void unplugReader() override { reader.unplug(); }
  void plugInReader() override { reader.plugIn(); }
  // Counts from the last forgetPastSales, which clears the commands.
  std::size_t readerCommandCount() const override { return reader.commands().size(); }
  HttpsServer& gateway() override { return ulmepay.server(); }
  std::vector<Charge> openCharges() const override;
  std::vector<std::string> secrets() const override;
  void forgetPastSales() override;

  UlmepayGateway ulmepay;
  CastlesReader reader;
};

}  // namespace tessaro::sim

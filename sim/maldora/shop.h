// A REZARI PIN pad and the vOrirer gateway, as one shop.
#pragma once

#include "sim/kit/shop.h"
#include "sim/maldora/gateway.h"
#include "sim/maldora/pin_pad.h"

namespace tessaro::sim {

// Ties the gateway and the PIN pad together behind the Shop interface. Both are public, so a test
// can also script them directly.
class MaldoraShop : public Shop {
 public:
  MaldoraShop();

  Value configuration() const override { return {}; }
  void nextCustomer(bool isApproved) override;
  void unplugReader() override { pinPad.unplug(); }
  void plugInReader() override { pinPad.plugIn(); }
  // Counts host messages as well as requests, refused and ignored ones included, and starts again
  // from 0 after forgetPastSales.
  std::size_t readerCommandCount() const override { return pinPad.heard().size(); }
  HttpsServer& gateway() override { return vOrirer.server(); }
  std::vector<Charge> openCharges() const override;
  std::vector<std::string> secrets() const override;
  void forgetPastSales() override;

  VorirerGateway vOrirer;
  RezariPinPad pinPad;
};

}  // namespace tessaro::sim

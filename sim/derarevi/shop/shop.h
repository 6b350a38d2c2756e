// A shop on the DeraRevi stack: a Melvo PIN pad, the XML gateway and terminal management.
#pragma once

#include "sim/derarevi/gateway.h"
#include "sim/derarevi/terminal_management.h"
#include "sim/kit/shop.h"
#include "sim/melvo/reader.h"

namespace tessaro::sim {

/// The merchant has accounts in GBP and USD, and may take cash and give refunds, but not work offline.
class DeraReviShop : public Shop {
 public:
  static constexpr std::string_view kTerminalId = "99961234";
  static constexpr std::string_view kOperatorPin = "1234";
  static constexpr std::string_view kTransactionKey = "Kq7ShopKey";
  static constexpr std::string_view kDatabasePassword = "2580";

  DeraReviShop();

  Value configuration() const override;
  void nextCustomer(bool isApproved) override;
  void unplugReader() override { reader.unplug(); }
  void plugInReader() override { reader.plugIn(); }
  std::size_t readerCommandCount() const override { return reader.commands().size(); }
  HttpsServer& gateway() override { return bank.server(); }
  std::vector<Charge> openCharges() const override;
  std::vector<std::string> secrets() const override;
  void forgetPastSales() override;

  DeraReviGateway bank;
  DeraReviTms tms;
  MelvoReader reader;
};

}  // namespace tessaro::sim

// A shop with an Eclipse in the audio jack and the CorvaFlint gateway behind it.
#pragma once

#include "sim/corvaflint/gateway.h"
#include "sim/kit/shop.h"
#include "sim/navok/reader.h"

namespace tessaro::sim {

/// Its customers take their card out as soon as the chip dialogue is over, or has been broken off.
class CorvaFlintShop final : public Shop {
 public:
  CorvaFlintShop();

  Value configuration() const override;
  void nextCustomer(bool isApproved) override;
  void unplugReader() override;
  void plugInReader() override { reader_.plug(); }
  std::size_t readerCommandCount() const override { return reader_.messages().size(); }
  HttpsServer& gateway() override { return gateway_.https(); }
  std::vector<Charge> openCharges() const override;
  std::vector<std::string> secrets() const override;
  void forgetPastSales() override;

 private:
  enum class Customer { absent, waiting, paying };

  void playCustomer(std::uint16_t command);

  CorvaFlintGateway gateway_;
  AudioJack jack_;
  std::atomic<Customer> customer_{Customer::absent};
  NavokReader reader_{jack_};
};

}  // namespace tessaro::sim

#include "simulation/checkout.h"

#include "application/facade_till.h"
#include "sim/corvaflint/shop.h"
#include "sim/derarevi/shop/shop.h"
#include "sim/ulmepay/shop.h"

namespace till {
namespace {

namespace sim = tessaro::sim;

template <typename Shop>
Checkout throughFacade(Display display) {
  Checkout checkout{.shop = std::make_unique<Shop>(), .maker = std::make_unique<sim::MakerServer>()};
  checkout.maker->install();
  checkout.maker->setConfiguration(checkout.shop->configuration());
  checkout.till = std::make_shared<FacadeTill>(checkout.maker->token(), checkout.maker->url(), std::move(display));
  return checkout;
}

}  // namespace

std::vector<Stack> stacks() {
  return {
      {"derarevi", "a Melvo PIN pad and the DeraRevi gateway", throughFacade<sim::DeraReviShop>},

      {"corvaflint", "an Eclipse reader in the audio jack and the CorvaFlint gateway",
       throughFacade<sim::CorvaFlintShop>},

      {"ulmepay", "a Castles MP200 reader and the UlmePay gateway", throughFacade<sim::UlmepayShop>},

      // Maldora
  };
}

}  // namespace till

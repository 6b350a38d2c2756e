/*
 * Builds the simulated checkout of each stack and lists the stacks by name. Three share one
 * template, which differs only in its shop and puts a maker's server between shop and till; the
 * fourth gives its till the gateway's address directly and leaves `maker` null. The list holds
 * plain function pointers, so nothing is simulated until `setUp` is called.
 */
#include "simulation/checkout.h"

#include "application/facade_till.h"
#include "application/maldora_till.h"
#include "sim/corvaflint/shop.h"
#include "sim/derarevi/shop/shop.h"
#include "sim/maldora/shop.h"
#include "sim/ulmepay/shop.h"

namespace till {
namespace {

namespace sim = tessaro::sim;

template <typename Shop>
Checkout throughFacade(Display display) {
  Checkout checkout{.shop = std::make_unique<Shop>(), .maker = std::make_unique<sim::MakerServer>()};
  checkout.maker->install();
  // Has to be in place before the till is opened, because `open` begins by fetching it.
  checkout.maker->setConfiguration(checkout.shop->configuration());
  checkout.till = std::make_shared<FacadeTill>(checkout.maker->token(), checkout.maker->url(), std::move(display));
  return checkout;
}

Checkout throughMaldoraTerminal(Display display) {
  auto shop = std::make_unique<sim::MaldoraShop>();
  // Reads the gateway's address while `shop` still owns the object; the return below moves it
  // away.
  MaldoraTill::Store store{std::string(sim::VorirerGateway::kStoreId), std::string(sim::VorirerGateway::kApiToken),
                           shop->gateway().hostAndPort()};
  return {.shop = std::move(shop), .till = std::make_shared<MaldoraTill>(std::move(store), std::move(display))};
}

}  // namespace

std::vector<Stack> stacks() {
  return {
      {"derarevi", "a Melvo PIN pad and the DeraRevi gateway", throughFacade<sim::DeraReviShop>},

      {"corvaflint", "an Eclipse reader in the audio jack and the CorvaFlint gateway",
       throughFacade<sim::CorvaFlintShop>},

      {"ulmepay", "a Castles MP200 reader and the UlmePay gateway", throughFacade<sim::UlmepayShop>},

      {"maldora", "an iKOR terminal with REZARI and the vOrirer gateway", throughMaldoraTerminal},
  };
}

}  // namespace till

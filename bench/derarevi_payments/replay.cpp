// How the cost of emptying the offline queue grows with its length.
#include <cstdlib>

#include "bench/kit/figures.h"
#include "sim/derarevi/gateway.h"
#include "sim/kit/sandbox.h"
#include "tessaro/derarevi/engine/engine.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/request/derarevi_xml.h"

namespace tessaro::derarevi {

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// Stores the same sale `sales` times, then times only the emptying of the queue. Each call has its
// own simulated gateway, so `charged()` starts afresh and can be compared with this call's count.
double secondsToReplay(int sales) {
  sim::DeraReviGateway bank;
  const auto properties = std::make_shared<DeraReviMobilePropertiesImpl>();
  check(properties->setLiveDeraReviTerminalId("99961234") && properties->setLiveTransactionKey("key"));
  properties->setServerUrl(bank.url());
  const DeraReviXml gateway(properties);
  const auto xml = gateway.generateCashChequeRequestXMLWithAmount("1", "", TransactionDetails::ProcessType::cash,
                                                                  TransactionDetails::Type::sale);
  check(xml.has_value());
  for (int i = 0; i < sales; ++i) check(gateway.storeRequest(*xml, CEMOfflineRequestTypeSale, "1", "").has_value());

  OfflineManager queue(24h, 24h, 0s);
  // Exactly one run, because the first one empties the queue. With the default of five, the
  // cheapest would be a pass over an empty queue.
  const double seconds = bench::cpuSeconds([&] { queue.processOfflineRecords(); }, 1);
  // A replay that skipped or repeated a sale would give a false time, so the count has to match
  // exactly.
  check(bank.charged() == sales);
  return seconds;
}

void replay(benchmark::State& state) {
  const sim::Sandbox sandbox;
  check(DeraReviMobileImpl::openStores("2580").has_value());
  for (auto _ : state) {
    const double many = secondsToReplay(1000);
    // Ten times the sales should take about ten times as long: 0.5 s against 0.05 s gives 10,
    // within the budget of 12.
    bench::atMost(state, "Replay of 1,000 stored sales / 100", many / secondsToReplay(100), 12);
  }
  DeraReviMobileImpl::closeStores();
}
BENCHMARK(replay)->Iterations(1);

}  // namespace

}  // namespace tessaro::derarevi

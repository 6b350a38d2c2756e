/*
 * Configures and starts the facade, then offers connecting and selling as separate steps, because
 * each has to wait for a delegate callback of the step before.
 */
#include "tessaro/derarevi/model/endpoints.h"
#include "tessaro/drivers/derarevi/driver.h"
#include "tessaro/facade/tessaro.h"

using namespace tessaro;

std::shared_ptr<Tessaro> startDeraReviTill(std::string token, std::string storePassword,
                                           std::shared_ptr<TessaroDelegate> application) {
  // The endpoints and the store's password are in place before the facade starts.
  derarevi::setEndpoints({.liveTms = "https://tms.example.com", .testTms = "https://test-tms.example.com"});
  derarevi::DeraReviDriver::setDatabasePassword(std::move(storePassword));
  return Tessaro::initwith(std::move(token), std::nullopt, std::move(application));
}

// After `initialisCompleted`. If this ends in `TMSupdateComplete`, call `connectPinPad` once more.
Result<bool> connectDeraReviPad(Tessaro& facade, const std::string& name) {
  // Connects only if the selection succeeded; otherwise its error is returned and the pad is left
  // alone.
  return facade.selectPinPad(name).and_then([&](bool) { return facade.connectPinPad(); });
}

// After `PinpadconnectionComplete`. The result arrives in `transactionSaleCompleted`.
Result<bool> sellThroughDeraRevi(Tessaro& facade, std::int64_t cents) {
  return facade.processSale(Value::Map{{"Amount", std::to_string(cents)}});
}

/*
 * Sets up the shared UlmePay middleware for its sandbox and a Castles reader, then charges a card
 * through it. `startUlmePay` has to run first, because `sell` passes on only the command and the
 * amount.
 */
#include "tessaro/platform/device/console.h"
#include "tessaro/ulmepay/middleware/middleware.h"

using namespace tessaro::ulmepay;

/// Call it on the main thread, and go on pumping the main loop. The reader connects by itself.
void startUlmePay(const std::shared_ptr<TenderStationMiddlewareDelegate>& delegate) {
  TenderStationMiddlewareSettings::getInstance().with([](TenderStationMiddlewareSettings& settings) {
    settings.currentMode = "sandbox";
    settings.hosts.sandbox = "https://sandbox.gateway.example";
    settings.sourceKey = "the merchant's source key";
    settings.pinNum = "its PIN";
  });
  TenderStationMiddleware::getInstance().setDevice("castle", delegate);
}

void sell() {
  TenderStationMiddleware::getInstance().startTransaction(
      {{"command", "cc:sale"}, {"amount", "12.34"}}, [](const Outcome& outcome) {
        // `outcome` is tested before `Status` is read, so an error and a declined sale both print
        // "Not approved".
        const bool isApproved = outcome && outcome->Status == "Approved";
        tessaro::platform::console::write(isApproved ? "Approved as " + outcome->RefNum.value_or("") : "Not approved");
      });
}

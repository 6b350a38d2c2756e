#include "tessaro/facade/tessaro.h"
#include "tessaro/platform/device/files.h"

using namespace tessaro;

// `till` is the application's TessaroDelegate. Its `initialisCompleted` tells how the start-up ended.
std::shared_ptr<Tessaro> startUp(const std::string& token, std::shared_ptr<TessaroDelegate> till) {
  platform::setResourceFolder("/usr/share/my-till");  // Holds public.pem.
  Tessaro::setServerSettings({.defaultServer = "https://api.example.com"});
  return Tessaro::initwith(token, std::nullopt, std::move(till));
}

// Once a PIN pad is connected. The result arrives in `transactionSaleCompleted`.
bool beginSale(Tessaro& facade) {
  const Result<bool> begun = facade.processSale(Value::Map{{"Amount", "1234"}});
  if (!begun) Tessaro::APPLog("The sale was refused with code {}", begun.error().code);
  return begun.value_or(false);
}

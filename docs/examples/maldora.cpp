/*
 * Sets up a terminal with its gateway host and store credentials, and starts purchases whose
 * outcome goes to the delegate.
 */
#include "tessaro/maldora/gateway/settings.h"
#include "tessaro/maldora/terminal.h"

using namespace tessaro;
using namespace tessaro::maldora;

/// Charges 12.50 if the PIN pad is free. The delegate gets the receipt, and then `terminalBecameReady`.
bool sell(TerminaliOS& terminal, const std::string& orderId) {
  // False means that nothing was sent to the terminal. True means that the purchase was started,
  // not that it was approved.
  if (!terminal.isTerminalReady()) return false;
  terminal.purchase(Value::Map{{"orderId", orderId}, {"amount", "12.50"}});
  return true;
}

std::unique_ptr<TerminaliOS> openTerminal(const std::shared_ptr<VorirerDelegate>& delegate, const std::string& host,
                                          const std::string& storeId, const std::string& apiToken) {
  gatewayHosts().set({.canadianProduction = host});
  auto terminal = std::make_unique<TerminaliOS>(delegate);
  terminal->setVOrirerHost(host);
  terminal->setStoreId(storeId);
  terminal->setApiToken(apiToken);
  return terminal;
}

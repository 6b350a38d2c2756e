/*
 * Passes an application's calls on to the one shared TransactionComManager. Store id, API token,
 * host and ECR number are kept twice: in the instance, for its getters, and in the manager's
 * settings. With several instances the last setter called decides the shared value, while each
 * getter still returns what its own instance was given.
 */
#include "tessaro/maldora/terminal.h"

#include "tessaro/maldora/manager.h"

namespace tessaro::maldora {
namespace {

TransactionComManager& managerFor(std::weak_ptr<VorirerDelegate> delegate) {
  auto& manager = TransactionComManager::sharedTransactionComManager();
  // The delegate is replaced before the constructors' bodies run, so the callbacks of an
  // initialisation started there go to the new one.
  manager.changeSettings([&](TerminalSettings& settings) { settings.vOrirerDelegate = std::move(delegate); });
  return manager;
}

}  // namespace

TerminaliOS::TerminaliOS(std::weak_ptr<VorirerDelegate> delegate) : manager_(managerFor(std::move(delegate))) {
  if (manager_.isConnected()) manager_.initialize();
}

TerminaliOS::TerminaliOS(std::weak_ptr<VorirerDelegate> delegate, bool allowingTip)
    : manager_(managerFor(std::move(delegate))) {
  if (manager_.isConnected()) manager_.initializeWithTipOption(allowingTip);
}

void TerminaliOS::setStoreId(const OptionalText& storeId) {
  storeId_.set(storeId);
  manager_.changeSettings([&](TerminalSettings& settings) { settings.storeId = storeId; });
}

void TerminaliOS::setApiToken(const OptionalText& apiToken) {
  apiToken_.set(apiToken);
  manager_.changeSettings([&](TerminalSettings& settings) { settings.apiToken = apiToken; });
}

void TerminaliOS::setVOrirerHost(const OptionalText& host) {
  vOrirerHost_.set(host);
  manager_.changeSettings([&](TerminalSettings& settings) { settings.vOrirerHost = host; });
}

void TerminaliOS::setEcrNo(const OptionalText& ecrNo) {
  ecrNo_.set(ecrNo);
  manager_.changeSettings([&](TerminalSettings& settings) {
    settings.ecrNo = ecrNo;
    // This overwrites a terminal id that is already known, and an empty ECR number clears it.
    settings.terminalId = ecrNo;
  });
}

void TerminaliOS::setTipEnabled(bool enabled) { manager_.toggleTipOption(enabled); }

void TerminaliOS::setKeepAliveInterval(double interval) {
  const bool isOn = interval > 0;
  manager_.changeSettings([&](TerminalSettings& settings) {
    settings.sendKeepAlive = isOn;
    // Switching off keeps the last interval: after 30 and then 0, sendKeepAlive is false and
    // keepAliveInterval is still 30.
    if (isOn) settings.keepAliveInterval = interval;
  });
  // The settings are changed first because the runner reads sendKeepAlive at each busy or ready
  // signal, and would otherwise switch the timer by the old choice.
  manager_.toggleKeepAliveTimerTo(isOn);
}

bool TerminaliOS::isTerminalReady() const { return !manager_.isBusy(); }
bool TerminaliOS::isRezariConnected() const { return manager_.isConnected(); }
// An id that is not known yet and one that is empty look the same to the caller.
std::string TerminaliOS::getTerminalId() const { return manager_.settings().terminalId.value_or(""); }
std::string TerminaliOS::getSerialNo() const { return manager_.settings().serialNo.value_or(""); }
std::int64_t TerminaliOS::getBatteryLevel() const { return manager_.getBatteryLevel(); }

void TerminaliOS::purchase(const Value& request) { manager_.purchase(request); }
void TerminaliOS::preauth(const Value& request) { manager_.preauth(request); }
void TerminaliOS::purchaseCorrection(const Value& request) { manager_.purchasecorrection(request); }
void TerminaliOS::completion(const Value& request) { manager_.completion(request); }
void TerminaliOS::refund(const Value& request) { manager_.refund(request); }
void TerminaliOS::forcePost(const Value& request) { manager_.forcePost(request); }

void TerminaliOS::initialization() { manager_.initialization(); }
void TerminaliOS::reset() { manager_.reset(); }
void TerminaliOS::batchclose() { manager_.batchclose(); }
void TerminaliOS::retrieveMCEmvData() { manager_.retrieveMCEmvData(); }
void TerminaliOS::retrieveTerminalId() { manager_.retrieveTerminalId(); }

}  // namespace tessaro::maldora

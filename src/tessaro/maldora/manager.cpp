/*
 * Starts payments, commands and custom exchanges by making a context and registering it with the
 * runner, in place of whatever was running. This happens inside `monitor_`, which the runner
 * shares, while the wait for the battery level stays outside it. The manager is also the delegate
 * of both channels: when the transaction channel connects, the link is marked as up and the
 * initialising sequence starts; when it disconnects, the link drops its queue. The shared instance
 * is built on first use and kept until the process ends.
 */
#include "tessaro/maldora/manager.h"

#include "tessaro/maldora/contexts/commands.h"
#include "tessaro/maldora/contexts/preauth.h"
#include "tessaro/maldora/log.h"
#include "tessaro/maldora/runner.h"
#include "tessaro/maldora/wire/values.h"
#include "tessaro/platform/threads/sync.h"

namespace tessaro::maldora {
namespace {

/// Without an amount the request's field stays empty.
OptionalText centsOfRequest(const Value& amount) {
  // A null amount is allowed and gives an empty text. A value without text, or a text that
  // `centsOf` rejects, gives nothing, and `beginPayment` then refuses the request.
  if (amount.isNull()) return "";
  const auto text = amount.text();
  return text ? centsOf(*text) : std::nullopt;
}

Fields refusalOf(const Value& request) {
  Fields receipt;
  fillReceiptStatus(receipt, {kRezariErrorCode, "Invalid amount: " + request["amount"].description()});
  // Lets the application match the refusal to its request.
  if (const auto orderId = request["orderId"].text()) receipt["ReceiptId"] = *orderId;
  return receipt;
}

}  // namespace

// `monitor_` is declared before `runner_`, so it exists when the runner takes it and is destroyed
// after it.
TransactionComManager::TransactionComManager() : runner_(std::make_unique<ContextRunner>(monitor_)) {}
// Defined here because the header only declares `ContextRunner`, and the unique pointer needs the
// full type to delete it.
TransactionComManager::~TransactionComManager() = default;

TransactionComManager& TransactionComManager::sharedTransactionComManager() {
  // Starting up waits for the terminal, which the guard of a static must not be held across.
  static auto& turn = *new platform::Mutex;
  static auto& shared = *new std::shared_ptr<TransactionComManager>;
  // Callers that come during the start wait here for the finished manager. If `init` throws,
  // `shared` stays null and the next call tries again.
  const std::lock_guard lock(turn);
  if (!shared) shared = init();
  return *shared;
}

std::shared_ptr<TransactionComManager> TransactionComManager::init() {
  std::shared_ptr<TransactionComManager> manager(new TransactionComManager);
  Monitor& monitor = manager->monitor_;
  monitor.setOwner(manager);
  RezariLink& link = manager->runner_->link();
  link.transactionCom->setDelegate(manager);
  link.transactionCom->forwardStreamEvents(true, monitor.weak(link));
  // The delegate is set before the channel is asked, so a connection made in between is not
  // missed. A channel that is already there only marks the link as up; the initialising sequence
  // starts in `accessoryDidConnect`.
  monitor.run([&] {
    if (manager->isConnected()) link.didConnect();
  });
  link.transactionAdmin->setDelegate(manager);
  link.transactionAdmin->open();
  logLine("The battery level is at: {}", manager->getBatteryLevel());
  return manager;
}

bool TransactionComManager::isConnected() const { return runner_->link().transactionCom->isAvailable(); }

// Channel and link can disagree for a moment, because the link learns of a change in the
// delegate's callbacks. Either one being down counts as busy.
bool TransactionComManager::isBusy() const {
  return monitor_.ask([this] { return !isConnected() || !runner_->link().isUp() || runner_->hasContext(); });
}

// Does not enter the monitor, so its wait does not hold up the other operations.
std::int64_t TransactionComManager::getBatteryLevel() const { return runner_->link().transactionAdmin->batteryLevel(); }

TerminalSettings TransactionComManager::settings() const {
  return monitor_.ask([this] { return runner_->settings(); });
}

void TransactionComManager::changeSettings(const std::function<void(TerminalSettings&)>& change) {
  monitor_.run([&] { change(runner_->settings()); });
}

void TransactionComManager::toggleKeepAliveTimerTo(bool on) {
  monitor_.run([&] { runner_->link().toggleKeepAliveTimerTo(on); });
}

// The parameters are in place before the context is registered, so a post that it causes finds
// them. A refused amount returns before both steps, which leaves the current parameters and
// context alone here.
template <typename Context>
void TransactionComManager::beginPayment(TransactionKind kind, const Value& request) {
  const auto cents = centsOfRequest(request["amount"]);
  monitor_.run([&] {
    if (!cents) return runner_->deliver(refusalOf(request));
    runner_->transaction().vOrirerTxnParams = parametersFor(kind, request, runner_->settings().ecrNo);
    runner_->registerRezariContext(std::make_shared<Context>(*runner_, *cents));
  });
}

void TransactionComManager::purchase(const Value& request) {
  beginPayment<PurchaseRezariContext>(TransactionKind::purchase, request);
}

void TransactionComManager::preauth(const Value& request) {
  beginPayment<PreauthRezariContext>(TransactionKind::preauth, request);
}

void TransactionComManager::purchasecorrection(const Value& request) {
  beginPayment<PurchaseCorrectionRezariContext>(TransactionKind::correction, request);
}

void TransactionComManager::refund(const Value& request) {
  beginPayment<RefundRezariContext>(TransactionKind::refund, request);
}

void TransactionComManager::forcePost(const Value& request) {
  beginPayment<ForcePostRezariContext>(TransactionKind::forcePost, request);
}

void TransactionComManager::completion(const Value& request) {
  beginPayment<CompletionRezariContext>(TransactionKind::completion, request);
}

// Clears the parameters because `httpsPostWithData` adds to them, and would send a payment's
// leftovers along with the command's message.
template <typename Context, typename... Arguments>
void TransactionComManager::beginCommand(Arguments... arguments) {
  runner_->transaction().vOrirerTxnParams.clear();
  runner_->registerRezariContext(std::make_shared<Context>(*runner_, arguments...));
}

void TransactionComManager::initialization() {
  monitor_.run([this] { beginCommand<InitializationRezariContext>(); });
}

void TransactionComManager::reset() {
  monitor_.run([this] {
    // Bytes of an unfinished message would otherwise be joined with the PIN pad's answer to the
    // reset.
    runner_->link().dropHalfMessage();
    beginCommand<ResetRezariContext>();
    runner_->transaction().isCancellation = true;
  });
}

void TransactionComManager::batchclose() {
  monitor_.run([this] { beginCommand<BatchCloseRezariContext>(); });
}

void TransactionComManager::retrieveTerminalId() {
  monitor_.run([this] { beginCommand<RetrieveSerialNoRezariContext>(); });
}

void TransactionComManager::retrieveMCEmvData() {
  registerRezariContext([](ContextHost& host) { return std::make_shared<MCEmvDataRezariContext>(host); });
}

void TransactionComManager::toggleTipOption(bool enabled) {
  monitor_.run([&] {
    // The setting changes at once, without waiting for the PIN pad's answer.
    runner_->settings().tipEnabled = enabled;
    beginCommand<SetTipEnabledRezariContext>(std::weak_ptr<RezariContextGroup>{}, enabled);
  });
}

void TransactionComManager::initialize() {
  registerRezariContextGroup([](ContextHost& host) { return InitializeRezariContext::initWithTransComManager(host); });
}

void TransactionComManager::initializeWithTipOption(bool enabled) {
  registerRezariContextGroup([enabled](ContextHost& host) {
    host.settings().tipEnabled = enabled;
    return InitializeRezariContext::initWithTransComManager(host, enabled);
  });
}

// If `make` returns null, nothing is registered and the running context stays. Unlike
// `beginCommand`, this does not clear the transaction's parameters.
void TransactionComManager::registerRezariContext(
    const std::function<std::shared_ptr<RezariContext>(ContextHost&)>& make) {
  monitor_.run([&] {
    if (auto context = make(*runner_)) runner_->registerRezariContext(std::move(context));
  });
}

void TransactionComManager::registerRezariContextGroup(
    const std::function<std::shared_ptr<RezariContextGroup>(ContextHost&)>& make) {
  monitor_.run([&] {
    if (auto group = make(*runner_)) runner_->registerGroup(std::move(group));
  });
}

void TransactionComManager::writeData(ByteView message) {
  monitor_.run([&] { runner_->writeData(message); });
}

void TransactionComManager::httpsPostWithData(ByteView spdhMessage) {
  monitor_.run([&] { runner_->tunnel().httpsPostWithData(spdhMessage); });
}

// Both channels report to this manager, so the address tells which one is calling.
bool TransactionComManager::isTransactionChannel(const ikor::ICIKORDevice& channel) const {
  return &channel == runner_->link().transactionCom.get();
}

void TransactionComManager::accessoryDidConnect(ikor::ICIKORDevice& channel) {
  logLine("-[TransactionComManager accessoryDidConnect:]");
  if (!isTransactionChannel(channel)) return;
  if (settings().sendBluetoothIdlePing) runner_->link().transactionAdmin->open();
  monitor_.run([this] {
    // Comes before the sequence is registered, because a link that is not up drops whatever is
    // sent.
    runner_->link().didConnect();
    runner_->tellDelegate(&VorirerDelegate::rezariDidConnect);
    runner_->registerGroup(InitializeRezariContext::initWithTransComManager(*runner_));
  });
}

// Repeats stop when either channel goes, but only the transaction channel takes the link down. The
// administration channel is closed after the monitor has been left.
void TransactionComManager::accessoryDidDisconnect(ikor::ICIKORDevice& channel) {
  logLine("-[TransactionComManager accessoryDidDisconnect:]");
  RezariLink& link = runner_->link();
  monitor_.run([&] {
    if (link.stopResending()) logLine("Rezari has disconnected. Invalidatig the timeout timer.");
    if (!isTransactionChannel(channel)) return;
    link.didDisconnect();
    runner_->tellDelegate(&VorirerDelegate::rezariDidDisconnect);
  });
  if (settings().sendBluetoothIdlePing) link.transactionAdmin->close();
}

void TransactionComManager::logEntry(const std::string& text, ikor::Severity severity) {
  logLine("-[TransactionComManager logEntry:withSeverity:] [{}][{}]", ikor::Terminals::severityLevelString(severity),
          text);
}

// The size fills both later places, so the line tells how much went which way but not what.
void TransactionComManager::logSerialData(ByteView data, bool incomming) {
  logLine("[Data: {0}, Length: {1}]\r\n\t{1} bytes\r\n", incomming ? "iKOS->iPhone" : "iPhone->iKOS", data.size());
}

}  // namespace tessaro::maldora

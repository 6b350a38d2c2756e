/*
 * Turns a token into a running payment driver and passes later calls on to it. The token start-up
 * sends a request whose reply arrives in HttpOpteraionComplete, sets the production flag and goes
 * to the second initwith, which an application may also call directly. That one checks the
 * gateway, makes its driver from the table and publishes it in exported::tessaro before starting
 * it. Requests go to whichever driver is published at that moment, so a second facade that starts
 * a driver redirects the first one too.
 */
#include "tessaro/facade/tessaro.h"

#include "tessaro/platform/device/console.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/services/log_files.h"
#include "tessaro/services/peer_names.h"

namespace tessaro {

// Both objects are made with new and never deleted, so a thread still running while the process
// exits does not meet a destroyed guard.
Guarded<std::shared_ptr<Tessaro>>& exported::s = *new Guarded<std::shared_ptr<Tessaro>>;
Guarded<std::shared_ptr<TessaroProtocol>>& exported::tessaro = *new Guarded<std::shared_ptr<TessaroProtocol>>;

namespace {

void reportFailure(const std::shared_ptr<TessaroDelegate>& delegate, const Error& error) {
  if (delegate) delegate->initialisCompleted(false, error);
}

// Holds its own shared pointer, so the driver lives until the call returns even if another
// configuration replaces it meanwhile. A caller has to test both the result and the value in it,
// since a missing driver is a false value and not an error.
template <typename Operation, typename... Arguments>
Result<bool> ask(Operation operation, const Arguments&... arguments) {
  const auto driver = exported::tessaro.get();
  if (!driver) return false;
  const Result<> taken = std::invoke(operation, *driver, arguments...);
  if (!taken) return fail(taken.error());
  return true;
}

template <typename Operation, typename... Arguments>
void tell(Operation operation, const Arguments&... arguments) {
  if (const auto driver = exported::tessaro.get()) std::invoke(operation, *driver, arguments...);
}

}  // namespace

std::shared_ptr<Tessaro> Tessaro::initwith(std::string token, std::optional<std::string> server,
                                           std::shared_ptr<TessaroDelegate> delegate, DriverTable drivers) {
  auto facade = std::make_shared<Tessaro>(std::move(drivers));
  const auto transport = HTTPSControl::initwith("", server, token, facade);
  if (!transport) return nullptr;

  // The fields are filled before the request goes out, because its completion reads the delegate,
  // the token and the server from them.
  facade->calldelegates.set(std::move(delegate));
  facade->kdpToken.set(std::move(token));
  facade->serverUrl.set(std::move(server));
  facade->httpscontroller.set(transport);
  transport->GETREquest();
  return facade;
}

// A failed fetch ends here: the published facade and driver stay as they were and inited is left
// alone.
void Tessaro::HttpOpteraionComplete(const std::optional<std::string>& reply, const std::optional<Error>& error) {
  if (error) {
    platform::console::write(error->description);
    reportFailure(calldelegates.get(), *error);
    return;
  }
  const Value configuration = parseConfiguration(reply);
  // Comes before initwith, so the driver is made and started with the flag of this configuration.
  setProduction(!isSandbox(configuration));
  initwith(configuration, calldelegates.get());
}

std::shared_ptr<Tessaro> Tessaro::initwith(const Value& configuration, std::shared_ptr<TessaroDelegate> delegate) {
  // Test and store happen under one lock, so of two callers only the first sets an empty delegate.
  // With A stored and B passed, A stays stored; B hears of a missing key and goes to the driver,
  // except that a deraRevi driver gets A, and a rejected configuration is reported to A. With null
  // passed, A gets everything.
  const auto storedDelegate = calldelegates.with([&](auto& stored) {
    if (!stored) stored = delegate;
    return stored;
  });
  if (!delegate) delegate = storedDelegate;

  // Without the key no report can be signed, but payments still work.
  if (!checkpem()) reportFailure(delegate, {std::string(kNoPublicKeyDomain), kNoPublicKey, "There is no public.pem."});
  // Throws std::bad_weak_ptr unless a shared_ptr owns this facade. It is published before the
  // driver starts, so a callback during the start can already find it.
  auto self = shared_from_this();
  exported::s.set(self);

  if (const auto gateway = selectMode(configuration)) {
    startDriver(*gateway, configuration["data"], *gateway == GatewayMode::deraRevi ? storedDelegate : delegate);
  } else {
    reportFailure(storedDelegate, gateway.error());
  }
  inited = true;
  return self;
}

// Changes mode only when both checks pass, so a rejected configuration leaves the former mode and
// the running driver in place. The table check also guarantees that the lookup in startDriver
// finds its entry.
Result<GatewayMode> Tessaro::selectMode(const Value& configuration) {
  auto gateway = checkConfiguration(configuration);
  if (!gateway) return gateway;
  if (!drivers_.contains(*gateway)) {
    return fail(kConfigurationErrorDomain, kUnknownGateway, "There is no driver for the configuration's gateway.");
  }
  mode = *gateway;
  return gateway;
}

void Tessaro::startDriver(GatewayMode gateway, const Value& data, const std::shared_ptr<TessaroDelegate>& delegate) {
  const auto driver = drivers_.at(gateway)({data, kdpToken.get(), serverUrl.get(), delegate});
  if (!driver) throw Exception{"InvalidArgument", "A driver factory must give a driver"};
  // Published before start, so that a call made from a callback during the start reaches the new
  // driver and not the old one.
  exported::tessaro.set(driver);
  driver->start();
}

bool Tessaro::checkpem() { return platform::findResource(kPublicKeyResource).has_value(); }

int Tessaro::checkDictionary(const Value& configuration) {
  const auto gateway = selectMode(configuration);
  return gateway ? 0 : gateway.error().code;
}

// The date and time are those of compiling this source file, so they stay the same when only
// others are rebuilt. A day below 10 is padded with a space, which is erased, so the text is then
// one character shorter.
std::string Tessaro::KDPversion() {
  std::string version = "v1.00BETA-BD" __DATE__ __TIME__;
  std::erase_if(version, [](char c) { return c == ' ' || c == ':'; });
  platform::console::write(version);
  return version;
}

void Tessaro::setLogMode(bool on) { Global::sharedGlobal().logMode = on; }
void Tessaro::setfilemode(bool on) { Global::sharedGlobal().filelog = on; }
void Tessaro::setProduction(bool on) { Global::sharedGlobal().inProduction = on; }
bool Tessaro::getProduction() { return Global::sharedGlobal().inProduction; }
void Tessaro::setServerSettings(ServerSettings settings) {
  Global::sharedGlobal().serverSettings.set(std::move(settings));
}
void Tessaro::ClearLog() { LogfileController::deleteAll(); }

std::optional<std::vector<std::string>> Tessaro::getPinpadList() {
  const auto driver = exported::tessaro.get();
  return driver ? driver->getPinPads() : std::nullopt;
}

Result<bool> Tessaro::selectPinPad(const std::string& name) {
  // Remembered before the driver is asked, so the name is kept even if there is no driver or it
  // refuses.
  currentModule.set(name);
  return ask(&TessaroProtocol::selectPinPad, name);
}

Result<bool> Tessaro::connectPinPad() { return ask(&TessaroProtocol::connectPinPad); }

Result<bool> Tessaro::TMSupdate() { return ask(&TessaroProtocol::TMSupdate); }

Result<bool> Tessaro::processSale(const Value& transaction) { return ask(&TessaroProtocol::processSale, transaction); }

Result<bool> Tessaro::processReturn(const Value& transaction) {
  return ask(&TessaroProtocol::processReturn, transaction);
}

Result<bool> Tessaro::processAuthorization(const Value& transaction) {
  return ask(&TessaroProtocol::processAuthorization, transaction);
}

Result<bool> Tessaro::processVoid(const Value& transaction) { return ask(&TessaroProtocol::processVoid, transaction); }

Result<bool> Tessaro::processCapture(const Value& transaction) {
  return ask(&TessaroProtocol::processCapture, transaction);
}

void Tessaro::signatureVerified(bool verified) { tell(&TessaroProtocol::signatureVerified, verified); }

void Tessaro::phoneReferral(bool approved, const std::optional<std::string>& authcode) {
  tell(&TessaroProtocol::phoneReferral, approved, authcode);
}

void Tessaro::terminateTransaction() { tell(&TessaroProtocol::terminateTransaction); }

void Tessaro::cardinfoConfirmed(bool confirmed) { tell(&TessaroProtocol::cardinfoConfirmed, confirmed); }

void Tessaro::applicationSelected(std::int64_t index) { tell(&TessaroProtocol::applicationSelected, index); }

}  // namespace tessaro

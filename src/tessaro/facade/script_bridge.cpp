/*
 * Joins a script engine to the facade in both directions. Texts from the script are converted and
 * passed to the facade held in dravix, and the facade's callbacks return as calls to script
 * functions, found by name and given texts as arguments. initframework creates the facade; while
 * there is none, payment requests are dropped. The script context lives in the Callbacks object,
 * which the bridge shares with the facade, so a context set later also serves a facade that
 * already exists.
 */
#include "tessaro/facade/script_bridge.h"

#include <fmt/core.h>

#include <tuple>

#include "tessaro/core/text.h"
#include "tessaro/platform/device/console.h"

namespace tessaro {
namespace {

std::string flagText(bool flag) { return flag ? "true" : "false"; }

std::string errorText(const std::optional<Error>& error) {
  // Code 0 counts as no error, and no error gives an empty text, not an empty object. The doubled
  // braces are fmt's way of writing one: code 7 gives {"ERROR":"7"}.
  return error && error->code != 0 ? fmt::format(R"({{"ERROR":"{}"}})", error->code) : "";
}

// A result that cannot be written as JSON becomes an empty text, so the script is still called.
std::string resultText(const Value& result) { return Global::genJSONFrom(result).value_or(""); }

}  // namespace

// It takes neither of the two optional questions, which no script could answer: the driver decides alone.
class DravixiOSBridge::Callbacks : public TessaroDelegate {
 public:
  void call(std::string_view function, const std::vector<std::string>& arguments) const {
    // The local pointer keeps the context alive for the whole call, even if setMContenxt replaces
    // it meanwhile. Without a context the call is dropped.
    if (const auto script = context.get()) script->call(function, arguments);
  }

  void initialisCompleted(bool success, const std::optional<Error>& error) override {
    platform::console::write("initialisCompleted");
    // fmt writes a bool as true or false, so a successful start gives
    // {"ready":"true","error":"0"}. Unlike in errorText, the code is present even when it is 0.
    call("OninitCompleted", {fmt::format(R"({{"ready":"{}","error":"{}"}})", success, error ? error->code : 0)});
  }

  void TMSupdateComplete(const std::optional<Error>& error) override {
    call("OnTMSupdateCompleted", {errorText(error)});
  }

  void PinpadconnectionComplete(const std::optional<Error>& error) override {
    call("OnpinPadConnectionCompleted", {errorText(error)});
  }

  void transactionSaleCompleted(const Value& result) override {
    call("OntransactionSaleCompleted", {resultText(result)});
  }

  void transAuthorizationCompleted(const Value& result) override {
    call("OntransAuthorizationCompleted", {resultText(result)});
  }

  void transactionReturnCompleted(const Value& result) override {
    call("OntransactionReturnCompleted", {resultText(result)});
  }

  void transactionCaptureCompleted(const Value& result) override {
    call("OntransactionCaptureCompleted", {resultText(result)});
  }

  void transactionVoidCompleted(const Value&) override {}

  // The script's answer comes back through signatureverified.
  void verifySignature(bool flag) override { call("OnverifySignature", {flagText(flag)}); }

  void voiceReferral(bool flag, const std::string& phone) override {
    call("OnvoiceRefferal", {flagText(flag), phone});  // Scripts know it by this misspelling.
  }

  void Pinpadattached() override {
    platform::console::write("Pinpadattached");
    call("OnPinpadattached", {""});
  }

  void transactionMessageUpdate(const std::string& message) override {
    platform::console::write("transactionMessageUpdate");
    call("OntransactionMessageUpdate", {message});
  }

  // Guarded, since the bridge may set it on one thread while a callback reads it on another.
  Guarded<std::shared_ptr<ScriptContext>> context;
};

DravixiOSBridge::DravixiOSBridge(std::shared_ptr<ScriptContext> context, DriverTable drivers)
    : callbacks_(std::make_shared<Callbacks>()), drivers_(std::move(drivers)) {
  // This writes into callbacks_, so it has to wait until the initialiser list has created that
  // object.
  setMContenxt(std::move(context));
}

std::shared_ptr<ScriptContext> DravixiOSBridge::mContenxt() const { return callbacks_->context.get(); }

void DravixiOSBridge::setMContenxt(std::shared_ptr<ScriptContext> context) {
  callbacks_->context.set(std::move(context));
}

// A second call replaces the facade. The new one gets the same Callbacks object, so the script
// context need not be set again.
void DravixiOSBridge::initframework(const std::string& token) {
  // Under the lock, so that a script which acts on "OninitCompleted" from another thread finds the facade.
  dravix.with([&](auto& facade) { facade = Tessaro::initwith(token, std::nullopt, callbacks_, drivers_); });
}

// A completion call for a refused request could be taken for the result of a sale that is still running.
void DravixiOSBridge::process(Result<bool> (Tessaro::*operation)(const Value&), const std::string& json) const {
  const Value transaction = Global::dictionaryWithJsonString(json);
  // The lock is released once get returns, so a callback made during the operation can use the
  // bridge again.
  if (const auto facade = dravix.get()) std::ignore = std::invoke(operation, *facade, transaction);
}

void DravixiOSBridge::processsale(const std::string& json) { process(&Tessaro::processSale, json); }
void DravixiOSBridge::processauthorize(const std::string& json) { process(&Tessaro::processAuthorization, json); }
void DravixiOSBridge::processcapture(const std::string& json) { process(&Tessaro::processCapture, json); }
void DravixiOSBridge::processreturn(const std::string& json) { process(&Tessaro::processReturn, json); }
void DravixiOSBridge::processvoid(const std::string& json) { Global::dictionaryWithJsonString(json); }

void DravixiOSBridge::phonereferral(const std::string& json) {
  const Value answer = Global::dictionaryWithJsonString(json);
  // Only the text "true" approves. A missing or different "result" is passed on as a refusal.
  if (const auto facade = dravix.get()) facade->phoneReferral(answer["result"] == "true", answer["authcode"].text());
}

void DravixiOSBridge::confirmcardinforesult(const std::string& flag) {
  // The comparison is exact, so "TRUE" and "1" count as no.
  if (const auto facade = dravix.get()) facade->cardinfoConfirmed(flag == "true");
}

void DravixiOSBridge::getpinpads() {
  const auto facade = dravix.get();
  // Without a facade, or while the driver has no list, the script still gets an answer,
  // {"list":[]}. Two readers A and B give {"list":[A,B]}.
  const auto names = facade ? facade->getPinpadList() : std::nullopt;
  // Scripts expect the names without quotes, although that is not JSON.
  callbacks_->call("OngetPinpadCompleted", {fmt::format(R"({{"list":[{}]}})", names ? join(*names, ",") : "")});
}

void DravixiOSBridge::selectpinpad(const std::string& name) {
  if (const auto facade = dravix.get()) std::ignore = facade->selectPinPad(name);
}

// Only the console shows what is decided here. The script learns the outcome from
// "OnpinPadConnectionCompleted", once the driver reports it.
void DravixiOSBridge::connectpinpad() {
  const auto facade = dravix.get();
  const Result<bool> taken = facade ? facade->connectPinPad() : false;
  // This asks whether there is a value, not whether it is true. The false that stands for a
  // missing facade takes this branch too, and error is read only where there is one.
  if (taken) {
    platform::console::write("(null)");
  } else {
    const Error& error = taken.error();
    platform::console::write(fmt::format("{} {} {}", error.domain, error.code, error.description));
  }
}

// A script should not wait for "OnTMSupdateCompleted" without a limit: the UlmePay driver accepts
// the update but sends no completion.
void DravixiOSBridge::tmsupdate() {
  if (const auto facade = dravix.get()) std::ignore = facade->TMSupdate();
}

void DravixiOSBridge::signatureverified(const std::string& flag) {
  if (const auto facade = dravix.get()) facade->signatureVerified(flag == "true");
}

}  // namespace tessaro

/*
 * Sets up the library, chooses the PIN pad and runs terminal updates, passing outcomes to the
 * application through tell. start leads to cemInitialisationCompleted, with the password callbacks
 * in between if the library asks; that writes the merchant's settings and sets isSetUp_, without
 * which selectPinPad stores nothing. Connecting or updating runs a PIN pad check instead if one is
 * due, and a good check is followed by an update.
 */
#include "tessaro/drivers/derarevi/driver.h"

#include "tessaro/derarevi/properties/properties.h"
#include "tessaro/platform/threads/queues.h"
#include "tessaro/services/global.h"

namespace tessaro::derarevi {

namespace {

constexpr std::string_view kApplicationIdentifier = "KDP";
constexpr std::string_view kCurrency = "USD";

// Shared by all drivers and never destroyed, so a callback that arrives while the program exits
// can still read it.
Guarded<std::string>& databasePassword() {
  static auto& password = *new Guarded<std::string>;
  return password;
}

Global& global() { return Global::sharedGlobal(); }

template <typename Outcome>
int codeIn(const Outcome& outcome) {
  return outcome ? 0 : outcome.error().code;
}

// Takes the first card currency whose code is USD. Finding none is a success and leaves the
// setting alone, which lets set-up finish before an update has brought any currencies.
Result<> selectCurrency(DeraReviMobileProperties& properties) {
  auto available = properties.availableCurrencies().value_or(CurrenciesByPaymentMethod{});
  for (const Currency& currency : available[kCEMPaymentMethodCard]) {
    global().LibLog("{}", currency.symbol);
    global().LibLog("{}", currency.charCode);
    if (currency.charCode == kCurrency) return properties.setCurrency(currency);
  }
  return {};
}

Result<> logged(std::string_view step, Result<> outcome) {
  if (!outcome) global().LibLog("properties {} failed <{}>", step, outcome.error().code);
  return outcome;
}

Value withoutCredentials(Value configuration) {
  for (const auto* key : {"passkey", "passkey2"}) {
    if (configuration.contains(key)) configuration.set(key, "****");
  }
  return configuration;
}

}  // namespace

void DeraReviDriver::setDatabasePassword(std::string password) { databasePassword().set(std::move(password)); }

std::shared_ptr<TessaroProtocol> DeraReviDriver::initwith(const DriverSetup& setup) {
  return std::make_shared<DeraReviDriver>(setup);
}

void DeraReviDriver::start() {
  if (DeraReviMobile::isInitialised()) {
    // The library would stay silent, and go on under the last merchant's credentials.
    platform::runInBackground([self = shared_from_this()] { self->cemInitialisationCompleted(true, std::nullopt); });
  } else {
    // The library gets a weak pointer, so the driver must already be held by a shared_ptr, as
    // initwith arranges.
    DeraReviMobile::initialise(weak_from_this(), kApplicationIdentifier);
  }
  global().LibLog("{}", DeraReviMobileProperties::softwareVersion());
}

void DeraReviDriver::answerPassword(bool isSafe) {
  // isSafe is false when one attempt or none remains. The flag comes last in the condition, so a
  // call turned away for want of a password does not use up the one answer each driver gives.
  std::string password = databasePassword().get();
  // The same setting would be wrong again, and the last wrong answer deletes the store with its unsent sales.
  if (!isSafe || password.empty() || hasAnsweredPassword_.exchange(true)) {
    return tell(&TessaroDelegate::initialisCompleted, false, makeError(LibraryError::storeOpenFailed));
  }
  DeraReviMobile::setPassword(std::move(password));
}

void DeraReviDriver::cemInitialisationCompleted(bool success, const std::optional<Error>& error) {
  global().LibLog("Complete");
  global().LibLog("{}", withoutCredentials(setup_.configuration).description());
  if (!success) return tell(&TessaroDelegate::initialisCompleted, false, error);
  const auto written = setProperty(global().inProduction);
  // Both flags are set before the application is told, so that it can call selectPinPad from
  // inside the callback.
  if (written) {
    isSetUp_ = true;
    global().initialized = true;
  }
  tell(&TessaroDelegate::initialisCompleted, written.has_value(), failureOf(written));
}

// The chain stops at the first failure, and save comes last, so nothing is saved unless both
// credentials and the currency were accepted. passkey is the terminal identifier, passkey2 the
// transaction key.
Result<> DeraReviDriver::setProperty(bool inProduction) const {
  DeraReviMobileProperties properties;
  global().LibLog("{} ?", inProduction ? "production" : "sandbox");
  const OptionalText id = setup_.configuration["passkey"].text();
  const OptionalText key = setup_.configuration["passkey2"].text();
  return logged("set TID",
                inProduction ? properties.setLiveDeraReviTerminalId(id) : properties.setTestDeraReviTerminalId(id))
      .and_then([&] {
        return logged("set TK",
                      inProduction ? properties.setLiveTransactionKey(key) : properties.setTestTransactionKey(key));
      })
      .and_then([&] {
        properties.setLiveMode(inProduction);
        return logged("Save", selectCurrency(properties).and_then([&] { return properties.save(); }));
      });
}

// Nothing means the library is not initialised, which differs from an empty list.
std::optional<std::vector<std::string>> DeraReviDriver::getPinPads() {
  if (!DeraReviMobile::isInitialised()) return std::nullopt;
  return DeraReviMobile::sharedInstance()->pairedAndConnectedPinPads();
}

Result<> DeraReviDriver::selectPinPad(const std::string& name) {
  if (!isSetUp_) return {};
  DeraReviMobileProperties properties;
  return properties.setPinpadName(name).and_then([&] { return properties.save(); });
}

Result<> DeraReviDriver::connectPinPad() {
  const auto mobile = DeraReviMobile::sharedInstance();
  return mobile->isPinPadCheckRequired() ? checkPinPad() : mobile->connectToPinPad(weak_from_this());
}

// Asks for a full update, unlike the one that follows a check.
Result<> DeraReviDriver::TMSupdate() {
  const auto mobile = DeraReviMobile::sharedInstance();
  if (mobile->isPinPadCheckRequired()) return checkPinPad();
  return mobile->updateFromTms(shared_from_this(), mobile->isForcedUpdateRecommended(), /*full=*/true);
}

Result<> DeraReviDriver::checkPinPad() {
  auto begun = DeraReviMobile::sharedInstance()->pinPadCheck(shared_from_this());
  global().LibLog("perform pinpad check {}", codeIn(begun));
  return begun;
}

// Ends connectPinPad, not the library's own start, which cemInitialisationCompleted handles.
void DeraReviDriver::initialisationCompleted(bool /*success*/, const std::optional<Error>& error) {
  global().LibLog(" completed {}", error ? error->code : 0);
  tell(&TessaroDelegate::PinpadconnectionComplete, error);
}

void DeraReviDriver::checkCompleted(bool /*success*/, const std::optional<Error>& error) {
  global().LibLog("performe pinpacke check completed");
  if (error) {
    tell(&TessaroDelegate::TMSupdateComplete, error);
    return global().LibLog("performe pinpacke check completed error {}", error->code);
  }
  // A good check is not told yet: the application hears from the update's own callbacks.
  const auto mobile = DeraReviMobile::sharedInstance();
  const bool force = mobile->isForcedUpdateRecommended();
  const auto begun = mobile->updateFromTms(shared_from_this(), force, /*full=*/false);
  global().LibLog("updateFromTms {} {:d}", codeIn(begun), force);
}

void DeraReviDriver::updateFinished(std::optional<platform::WallTime> /*serverTime*/) {
  if (isSetUp_) {
    // The update has just brought the merchant's currencies.
    DeraReviMobileProperties properties;
    // A failed save is logged but does not turn the update into a failure.
    std::ignore = logged("Save", selectCurrency(properties).and_then([&] { return properties.save(); }));
  }
  tell(&TessaroDelegate::TMSupdateComplete, std::nullopt);
}

void DeraReviDriver::updateFailed(std::int64_t errorCode) {
  tell(&TessaroDelegate::TMSupdateComplete, Error{"ERROR", static_cast<int>(errorCode)});
}

}  // namespace tessaro::derarevi

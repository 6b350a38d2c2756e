/*
 * Decides whether a transaction may start, asking about the library state, terminal management,
 * currency, amount and operator PIN. A refusal comes back as a LibraryError in the Result, so
 * callers can chain these with and_then, while malformed input can leave as an exception instead.
 */
#include "tessaro/derarevi/engine/checks.h"

#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/input_checks.h"
#include "tessaro/derarevi/model/library_status.h"
#include "tessaro/derarevi/model/utils.h"
#include "tessaro/derarevi/pinpad/time_limits.h"
#include "tessaro/derarevi/properties/amount_checks.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/tms/update_property.h"

namespace tessaro::derarevi::checks {

Result<> idle() {
  if (DeraReviMobileStatus::getState() != LibraryState::idle) return failWith(LibraryError::busy);
  return {};
}

Result<> performTmsChecksError() {
  const TmsUpdateProperty state;
  // When several conditions hold at once, the first test wins: a needed application update hides
  // an overdue configuration and a disabled terminal.
  if (state.isApplicationUpdateRequired()) return failWith(LibraryError::applicationUpdateRequired);
  if (state.isConfigUpdateCritical() || state.isStatusUpdateCritical()) return failWith(LibraryError::updateOverdue);
  if (!state.isTerminalEnabled()) return failWith(LibraryError::terminalDisabled);
  return {};
}

Result<> performCurrencyChecks(std::string_view paymentMethod) {
  const DeraReviMobilePropertiesImpl properties;
  if (!properties.currency()) return failWith(LibraryError::noCurrency);
  auto available = properties.availableCurrencies().value_or(CurrenciesByPaymentMethod{});
  if (!Utils::findCurrency(properties.currency()->charCode, available[paymentMethod])) {
    return failWith(LibraryError::currencyNotForPaymentMethod);
  }
  return {};
}

Result<> amountAndReference(OptionalTextView amount, std::string_view reference) {
  // The reference is looked at only once the amount has passed, so a bad amount is reported first.
  return Utils::performAmountChecks(amount).map([&] { Utils::performReferenceChecks(reference); });
}

Result<> operatorPinForRefund(const DeraReviMobilePropertiesImpl& properties, OptionalTextView pin,
                              std::string_view operation) {
  if (!properties.isOperatorPinRequiredForRefunds()) return {};
  // A malformed PIN throws here, before the comparison, and so skips the pause.
  Utils::validateOperatorPin(pin, operation);
  if (pin == properties.operatorPin()) return {};
  platform::sleepFor(kWrongSecretPause);
  return failWith(LibraryError::operatorPinWrong);
}

}  // namespace tessaro::derarevi::checks

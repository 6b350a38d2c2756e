// The checks that come before a transaction. Those that take no properties read the current ones.
#pragma once

#include "tessaro/core/error.h"
#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi {

class DeraReviMobilePropertiesImpl;

namespace checks {

[[nodiscard]] Result<> idle();
/// Whether terminal management lets the terminal work.
[[nodiscard]] Result<> performTmsChecksError();
[[nodiscard]] Result<> performCurrencyChecks(std::string_view paymentMethod);
/// Throws for a reference that is too long.
[[nodiscard]] Result<> amountAndReference(OptionalTextView amount, std::string_view reference);
/// If a PIN is required, it throws for a malformed one and blocks for three seconds at a wrong one.
[[nodiscard]] Result<> operatorPinForRefund(const DeraReviMobilePropertiesImpl& properties, OptionalTextView pin,
                                            std::string_view operation);

}  // namespace checks

}  // namespace tessaro::derarevi

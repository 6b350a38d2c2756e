/*
 * Checks an amount against the terminal's limits, which are read from a newly made properties
 * object on every call rather than kept here. performAmountChecks() does the work; the other two
 * reduce its result to a code or a yes or no.
 */
#include "tessaro/derarevi/properties/amount_checks.h"

#include "tessaro/derarevi/properties/properties_impl.h"

namespace tessaro::derarevi::Utils {

Result<> performAmountChecks(OptionalTextView amount, bool checkMinimum) {
  const DeraReviMobilePropertiesImpl properties;
  const AmountLimits limits{.minimum = properties.minimumAmount(), .maximum = properties.maximumAmount()};
  if (const auto fault = findAmountFault(amount, limits, checkMinimum)) return failWith(*fault);
  return {};
}

std::int64_t getErrorAmountChecks(OptionalTextView amount, bool checkMinimum) {
  const auto checked = performAmountChecks(amount, checkMinimum);
  return checked ? 0 : checked.error().code;
}

bool isValidAmount(OptionalTextView amount) { return performAmountChecks(amount).has_value(); }

}  // namespace tessaro::derarevi::Utils

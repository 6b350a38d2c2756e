// Amount checks against the terminal's current limits, and the checks that the application may use itself.
#pragma once

#include <cstdint>

#include "tessaro/derarevi/model/input_checks.h"

namespace tessaro::derarevi {

// An amount is a whole number of minor units. All three throw while the library is not initialised.
namespace Utils {

/// 0 for a good amount, else the error's code. Without `checkMinimum`, an amount of 0 is good.
std::int64_t getErrorAmountChecks(OptionalTextView amount, bool checkMinimum = true);
[[nodiscard]] Result<> performAmountChecks(OptionalTextView amount, bool checkMinimum = true);
bool isValidAmount(OptionalTextView amount);

}  // namespace Utils

namespace DeraReviMobileUtils {

using Utils::isValidAmount;
using Utils::isValidEmailAddress;
using Utils::isValidPhoneNumber;
using Utils::isValidReference;
using Utils::isValidTerminalID;
using Utils::isValidTransactionKey;

}  // namespace DeraReviMobileUtils

}  // namespace tessaro::derarevi

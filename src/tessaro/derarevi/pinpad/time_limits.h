// How long a PIN pad driver waits.
#pragma once

#include "tessaro/platform/time/clock.h"

namespace tessaro::derarevi {

/// For the answer to a command that needs nobody's help.
inline constexpr platform::Duration kCommandTimeLimit = 10s;
/// For the cardholder or the operator.
inline constexpr platform::Duration kPersonTimeLimit = 120s;
/// Slows down guessing, for the operator's PIN and the store's password.
inline constexpr platform::Duration kWrongSecretPause = 3s;

}  // namespace tessaro::derarevi

// The currencies that the readers know.
#pragma once

namespace tessaro::navok {

/// The number of decimal places of an ISO 4217 numeric code, or -1 for one that the readers do not know.
int getCurrencyMinorUnitByCurrencyCode(int code);

}  // namespace tessaro::navok

// Reading an amount such as "12.34" or "12,34" exactly. Each engine words the refusals in its own way.
#pragma once

#include <tl/expected.hpp>

#include <cstdint>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro::navok {

/// The largest amount that fits a reader's twelve digits.
inline constexpr std::uint64_t kMaxMinorUnits = 999'999'999'999;

enum class AmountTextFault { severalSeparators, notNumeric, tooManyDecimalPlaces, tooManyDigits };

/// The amount in minor units of a currency with 0 to 3 decimal places. Empty text is zero. `tooManyDigits` is about
/// the digits as written, so the result can still exceed `kMaxMinorUnits`.
tl::expected<std::uint64_t, AmountTextFault> parseMinorUnits(std::string_view text, int decimalPlaces);

/// Whether the text starts with a number above zero. For amounts that must not be given and are never sent.
bool isAboveZero(std::string_view text);

/// Six bytes of BCD. The amount is at most `kMaxMinorUnits`.
Bytes amountBytes(std::uint64_t minorUnits);

}  // namespace tessaro::navok

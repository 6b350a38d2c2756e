// The result dictionaries of the UlmePay driver. Their odd spellings are those that applications rely on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/platform/time/clock.h"
#include "tessaro/ulmepay/middleware/delegate.h"

namespace tessaro::ulmepay {

inline constexpr std::string_view kReaderName = "MP200";

enum class TransType { sale = 1, voiding = 2, returning = 3, authorization = 4, capture = 5 };

/// Reads a text without a point as minor units: "1234" gives "12.34".
std::string processAmt(std::string_view amount);

/// The result of a reader transaction, or just "error". `requestedAmount` stands in if the gateway names none.
Value readerResult(const Outcome& outcome, TransType kind, std::string_view requestedAmount, platform::WallTime time);
/// An approved reader result as the maker's server takes it.
Value reportOf(Value result);

/// The result of a return, void or capture, or just "error". The request's "Cardinfo" is echoed.
Value buildDict(const Value& reply, const std::optional<Error>& transportError, TransType kind, const Value& request);

}  // namespace tessaro::ulmepay

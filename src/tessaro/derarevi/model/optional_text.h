// Text that may be absent, which is not the same as empty.
#pragma once

#include <optional>
#include <string_view>

#include "tessaro/core/text.h"

namespace tessaro::derarevi {

/// For parameters: takes a literal, a string, a view, an `OptionalText` or `std::nullopt`.
using OptionalTextView = std::optional<std::string_view>;

constexpr std::string_view orEmpty(OptionalTextView text) { return text.value_or(std::string_view{}); }
/// Present and not empty.
constexpr bool hasText(OptionalTextView text) { return !orEmpty(text).empty(); }

}  // namespace tessaro::derarevi

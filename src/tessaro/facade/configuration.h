// Reading and checking the gateway configuration that the maker's server sends.
#pragma once

#include <optional>
#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/core/value.h"

namespace tessaro {

enum class GatewayMode { none = 0, deraRevi = 1, corvaFlint = 2, ulmePay = 3 };

inline constexpr std::string_view kConfigurationErrorDomain = "Dictionary Check Error";
/// The reply names no gateway that this library knows. The codes -3 to -6 stand for a credential that is null.
inline constexpr int kUnknownGateway = -1;

/// The reply's JSON with every boolean turned into the text "true" or "false". Null if it is not JSON.
Value parseConfiguration(std::optional<std::string_view> reply);

/// Only the text "true" under "sandbox" says so; anything else means production.
bool isSandbox(const Value& configuration);

/// The gateway that the configuration names. A credential that is null fails; one that is merely absent passes.
[[nodiscard]] Result<GatewayMode> checkConfiguration(const Value& configuration);

}  // namespace tessaro

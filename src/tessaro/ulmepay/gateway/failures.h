// The domains of the gateway client's errors. An error's description is its reason.
#pragma once

#include <string_view>

namespace tessaro::ulmepay {

/// No reply. The code is the HTTP layer's, or 0 for a reply without a body.
inline constexpr std::string_view kFailedPost = "UEFailedPost";
inline constexpr std::string_view kCorruptResponse = "UECorruptResponse";
/// Its `info` has "errorcode" and "errortype".
inline constexpr std::string_view kSoapFault = "UESoapFault";
/// A device-API request failed.
inline constexpr std::string_view kConnectionException = "ConnectionException";

}  // namespace tessaro::ulmepay

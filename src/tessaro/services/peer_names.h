// The names by which the maker's server and the application's resources know this library.
#pragma once

#include <string_view>

namespace tessaro {

inline constexpr std::string_view kTokenHeader = "X-Authorization";
inline constexpr std::string_view kGatewaysPath = "/v2/gateways";
inline constexpr std::string_view kReportPath = "/v2/transactions/store";

inline constexpr std::string_view kPublicKeyResource = "public.pem";
inline constexpr std::string_view kClientCertificateResource = "client.p12";

// The gateways, as a configuration names them. A report spells them differently; see each driver.
inline constexpr std::string_view kDeraReviConfigurationName = "dodivaduda";
inline constexpr std::string_view kCorvaFlintConfigurationName = "corvaflint";
inline constexpr std::string_view kUlmePayConfigurationName = "ulmepay";

}  // namespace tessaro

// The identifiers by which the UlmePay gateway, the Castles reader and the maker's server know this library.
#pragma once

#include <string_view>

namespace tessaro::ulmepay {

inline constexpr std::string_view kGatewayName = "ulmepay";
inline constexpr std::string_view kCastlesProtocol = "com.castles.protocolCastles";

inline constexpr std::string_view kSoapNamespace = "urn:ulmepay";
inline constexpr std::string_view kSoapAction = "urn:ueSoapServerAction";

inline constexpr std::string_view kFormPath = "/gate";
inline constexpr std::string_view kSoapPath = "/soap/gate/38FF8BFF";
inline constexpr std::string_view kPingPath = "/ping";
inline constexpr std::string_view kCapabilitiesPath = "/api/v2/merchant_capabilities";
inline constexpr std::string_view kDownloadsPath = "/api/v2/downloads/";
inline constexpr std::string_view kCertificationsPath = "/api/8VO0XWA0/certifications";
inline constexpr std::string_view kDeviceApiPath = "/interface/deviceapi/";

}  // namespace tessaro::ulmepay

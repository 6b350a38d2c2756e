// The names by which the CorvaFlint gateway, its readers and the maker's server know things.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tessaro::corvaflint {

inline constexpr std::string_view kSdkVersion = "3.5.1";
/// The user default that overrides the gateway's base URL.
inline constexpr std::string_view kRootApiUrlKey = "ROOT_API_URL";
inline constexpr std::string_view kCertificateResource = "corvaflint.der";

/// How a report names the gateway and the reader.
inline constexpr std::string_view kReportGatewayName = "CorvaFlint";
inline constexpr std::string_view kPinPadName = "A200";

inline constexpr std::array<std::string_view, 2> kBluetoothProtocols{"com.melvo.shuttle", "com.corvaflint.bold"};

enum class ReaderCode : std::uint64_t { none = 0, shuttle = 1, element = 3, eclipse = 4, melvo010 = 5, melvo006 = 6 };

}  // namespace tessaro::corvaflint

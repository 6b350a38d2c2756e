// The identifiers by which iKOR terminals and their scanners know this library.
#pragma once

#include <string_view>

namespace tessaro::ikor {

// One accessory protocol for each channel. An accessory that offers the first is a terminal.
inline constexpr std::string_view kTransactionProtocol = "com.invelcor.cradlelink.spm-transaction";
inline constexpr std::string_view kSppProtocol = "com.invelcor.cradlelink.spm-sppchannel";
inline constexpr std::string_view kAdministrationProtocol = "com.invelcor.cradlelink.spm-configuration";
inline constexpr std::string_view kPrinterProtocol = "com.invelcor.cradlelink.printer";
inline constexpr std::string_view kBarcodeProtocol = "com.invelcor.cradlelink.barcodereader";
inline constexpr std::string_view kNetworkAccessProtocol = "com.invelcor.cradlelink.spm-networkaccess";
inline constexpr std::string_view kPppProtocol = "com.invelcor.cradlelink.spm-pppchannel";

inline constexpr std::string_view ICIKORVersion = "iKOS v5.11";
inline constexpr std::string_view ICIKORSvnVersion = "4214M";
inline constexpr double iKORVersionNumber = 5.11;
/// The version of the add-on interface, which the terminal asks for.
inline constexpr std::string_view kAddonVersion = "2.10";

/// The scanner's record of which library version configured it.
inline constexpr std::string_view kConfigurationRecord = "confVersion";

}  // namespace tessaro::ikor

// The name and version under which the gateway and terminal management know this library.
#pragma once

#include <string_view>

namespace tessaro::derarevi {

inline constexpr std::string_view kMobileSoftwareName = "DeraRevi Mobile";
/// A change makes a configuration update critical on every terminal.
inline constexpr std::string_view kMobileSoftwareVersion = "1.19.3730";
inline constexpr std::string_view kMobileSoftwareVersionName = "Juniper";

}  // namespace tessaro::derarevi

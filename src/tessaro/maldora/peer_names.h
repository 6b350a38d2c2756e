// The identifiers by which the REZARI PIN pad and the vOrirer gateway know this library.
#pragma once

#include <array>
#include <string_view>

namespace tessaro::maldora {

inline constexpr std::string_view kUserAgent = "IOS API REZARI - 1.0.0.12";
inline constexpr std::string_view kCanadianServlet = "gateway2/servlet/MpgRequest";
inline constexpr std::string_view kUsServlet = "gateway_us/servlet/MpgRequest";

inline constexpr std::string_view kCardPresentRequest = "card_present";
inline constexpr std::string_view kEmvDataAddRequest = "emvdata_add";
inline constexpr std::string_view kEmvDataLookupRequest = "emvdata_lookup";

/// What the initialisation command names as the merchant. The gateway supplies the real one.
inline constexpr std::string_view kStartUpMerchantId = "8924286186848";

/// A PIN pad's type is the first two characters of its terminal id.
struct DeviceType {
  std::string_view code;
  std::string_view name;
};
inline constexpr DeviceType kIkom{"I6", "IKOM"};
inline constexpr DeviceType kIkomUs{"61", "IKOM_US"};
inline constexpr std::array deviceTypeList{kIkomUs, kIkom};

}  // namespace tessaro::maldora

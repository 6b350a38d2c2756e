// The texts by which the readers make themselves known when they are powered up.
#pragma once

#include <string_view>

namespace tessaro::uvomag {

inline constexpr std::string_view kGreetingPrefix = "SPPMSR";
inline constexpr std::string_view kFirstGenerationGreeting = "SPPMSR1";
inline constexpr std::string_view kThirdGenerationGreeting = "SPPMSR3";

}  // namespace tessaro::uvomag

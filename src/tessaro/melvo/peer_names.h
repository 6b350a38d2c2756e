// The names by which a Melvo reader knows things. Its accessory protocol strings are the caller's to give.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaro::melvo {

/// Says which of a reader's processors a frame is for.
using NodeAddress = std::uint8_t;
inline constexpr NodeAddress kMpiNode = 1;
inline constexpr NodeAddress kRpiNode = 2;

inline constexpr std::string_view kMpiLogFile = "mpi.log";
inline constexpr std::string_view kRpiLogFile = "rpi.log";

}  // namespace tessaro::melvo

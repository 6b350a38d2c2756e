// The fixed values by which NAVOK readers and this library know each other.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaro::navok {

/// The one command that every generation of reader understands: it makes the reader say what it is.
inline constexpr std::uint8_t kInitCommand = 0x50;
/// The Bluetooth start-up command, whose data goes out with no frame around it.
inline constexpr std::uint8_t kRawCommand = 0x55;
/// The acknowledgement of the one-byte-ID protocols, in both directions.
inline constexpr std::uint8_t kAckCommand = 0xF1;

/// How a reader answers the Bluetooth start-up command, in hexadecimal.
inline constexpr std::string_view kBluetoothStartUpResponse = "6607003F000003E801BD";

}  // namespace tessaro::navok

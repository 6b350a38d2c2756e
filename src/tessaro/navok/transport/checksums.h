// The check bytes of NAVOK frames that `core` does not have as they are. The usual one is `crc8`.
#pragma once

#include <cstdint>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/transport/settings.h"

namespace tessaro::navok {

/// Whether the last byte is the CRC-8 of those before it. No bytes fail.
bool endsInCrc8(ByteView bytes);

/// CRC-16/X-25.
std::uint16_t GA_getCRC16(ByteView bytes);

/// Two CRC-16s from different start values, added and folded into one byte.
std::uint8_t specialCheckByte(ByteView bytes, SpecialCheckStarts starts);
/// Whether the last byte is the special check byte of those before it; a mismatch is logged. No bytes pass.
bool validateSpCrc(ByteView bytes, SpecialCheckStarts starts);

}  // namespace tessaro::navok

// Check bytes, CRCs and the card-number check digit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro {

/// All bytes combined with exclusive or (the longitudinal redundancy check).
std::uint8_t xorCheckByte(ByteView bytes);
/// All bytes added, modulo 256. A sender that wants the frame to add up to zero sends its negation.
std::uint8_t sumCheckByte(ByteView bytes);

/// CRC-8/SMBUS: polynomial 0x07, start 0.
std::uint8_t crc8(ByteView bytes);

/// Polynomial 0x1021, most significant bit first. Start 0 gives CRC-16/XMODEM and 0xFFFF CRC-16/CCITT-FALSE.
std::uint16_t crc16(ByteView bytes, std::uint16_t start);

/// The X-25 CRC (reflected polynomial 0x8408) as a running value. A sender appends the complement, low byte first;
/// run over a whole good frame, it ends at `kCrcX25Good`.
inline constexpr std::uint16_t kCrcX25Start = 0xFFFF;
inline constexpr std::uint16_t kCrcX25Good = 0xF0B8;
std::uint16_t crcX25(ByteView bytes, std::uint16_t running = kCrcX25Start);

/// What the Luhn check makes of a character that is not a digit.
enum class NonDigit { fails, isSkipped, countsAsZero };

/// Whether the Luhn sum is a multiple of ten. An empty number passes, so callers check the length themselves.
bool passesLuhn(std::string_view number, NonDigit nonDigit = NonDigit::fails);
/// The digit that, appended, makes `digits` pass; '0' for none. Nothing if a character is no digit and that fails.
std::optional<char> luhnCheckDigit(std::string_view digits, NonDigit nonDigit = NonDigit::fails);

}  // namespace tessaro

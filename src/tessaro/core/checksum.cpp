/*
 * Computes check bytes, CRCs and Luhn digits over whole buffers. The 8-bit and 16-bit CRCs share
 * one bitwise routine, the X-25 CRC uses a table built at compile time, and both Luhn functions
 * rest on one sum that differs only in which digit is doubled first.
 */
#include "tessaro/core/checksum.h"

#include <array>

#include "tessaro/core/text.h"

namespace tessaro {
namespace {

// The X-25 CRC covers every byte of a network link, so it is worth a table.
constexpr auto kX25Table = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < table.size(); ++byte) {
    unsigned crc = byte;
    // Eight steps for one byte on its own; entry 1 comes out as 0x1189.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? crc >> 1 ^ 0x8408 : crc >> 1;
    table[byte] = static_cast<std::uint16_t>(crc);
  }
  return table;
}();

template <typename Crc>
Crc highBitFirstCrc(ByteView bytes, Crc polynomial, Crc crc) {
  constexpr int kWidth = 8 * sizeof(Crc);
  for (const std::uint8_t byte : bytes) {
    // Lines the byte up with the top of the register; for an 8-bit CRC the shift is zero. The
    // single byte 01 gives a crc8 of 07.
    crc ^= static_cast<Crc>(byte << (kWidth - 8));
    for (int bit = 0; bit < 8; ++bit) {
      const bool carry = crc >> (kWidth - 1) != 0;
      crc = static_cast<Crc>(crc << 1 ^ (carry ? polynomial : 0));
    }
  }
  return crc;
}

}  // namespace

std::uint8_t xorCheckByte(ByteView bytes) {
  std::uint8_t check = 0;
  for (const std::uint8_t byte : bytes) check ^= byte;
  return check;
}

std::uint8_t sumCheckByte(ByteView bytes) {
  std::uint8_t sum = 0;
  for (const std::uint8_t byte : bytes) sum += byte;
  return sum;
}

std::uint8_t crc8(ByteView bytes) { return highBitFirstCrc<std::uint8_t>(bytes, 0x07, 0); }

std::uint16_t crc16(ByteView bytes, std::uint16_t start) {
  return highBitFirstCrc<std::uint16_t>(bytes, 0x1021, start);
}

std::uint16_t crcX25(ByteView bytes, std::uint16_t running) {
  // The low byte picks the table entry that stands for eight single-bit steps. The result can be
  // passed back in to continue with further bytes.
  for (const std::uint8_t byte : bytes) running = running >> 8 ^ kX25Table[(running ^ byte) & 0xFF];
  return running;
}

namespace {

/// The Luhn sum modulo ten, with the rightmost digit doubled when `doubleFirst`.
std::optional<int> luhnSum(std::string_view number, NonDigit nonDigit, bool doubleFirst) {
  int sum = 0;
  bool doubled = doubleFirst;
  for (auto character = number.rbegin(); character != number.rend(); ++character) {
    if (isDigit(*character)) {
      const int term = (*character - '0') * (doubled ? 2 : 1);
      // Adds the two digits of a doubled term, so 7 gives 14 and then 1 + 4 = 5. Reducing at each
      // step keeps the sum small for any length.
      sum = (sum + term / 10 + term % 10) % 10;
    } else if (nonDigit == NonDigit::fails) {
      return std::nullopt;
    } else if (nonDigit == NonDigit::isSkipped) {
      // Leaves the alternation alone, whereas a character that counts as zero falls through and
      // uses up a position.
      continue;
    }
    doubled = !doubled;
  }
  return sum;
}

}  // namespace

// A failed sum holds no value and so compares unequal to 0.
bool passesLuhn(std::string_view number, NonDigit nonDigit) { return luhnSum(number, nonDigit, false) == 0; }

std::optional<char> luhnCheckDigit(std::string_view digits, NonDigit nonDigit) {
  // The missing check digit will be rightmost, so the last digit present is already a doubled one.
  // For 7992739871 the sum is 7 and the check digit 3.
  const auto sum = luhnSum(digits, nonDigit, true);
  if (!sum) return std::nullopt;
  return static_cast<char>('0' + (10 - *sum) % 10);
}

}  // namespace tessaro

/*
 * Computes and verifies the check bytes of frames on top of the core CRC functions.
 */
#include "tessaro/navok/transport/checksums.h"

#include "tessaro/core/checksum.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {

bool endsInCrc8(ByteView bytes) { return !bytes.empty() && crc8(bytes.first(bytes.size() - 1)) == bytes.back(); }

std::uint16_t GA_getCRC16(ByteView bytes) { return static_cast<std::uint16_t>(~crcX25(bytes)); }

std::uint8_t specialCheckByte(ByteView bytes, SpecialCheckStarts starts) {
  // The sum can need 17 bits, and the cast drops what lies above the low byte: 0x1ABCD gives 0xCD
  // ^ 0xAB = 0x66.
  const unsigned sum = crc16(bytes, starts.first) + crc16(bytes, starts.second);
  return static_cast<std::uint8_t>(sum ^ (sum >> 8));
}

bool validateSpCrc(ByteView bytes, SpecialCheckStarts starts) {
  if (bytes.empty() || specialCheckByte(bytes.first(bytes.size() - 1), starts) == bytes.back()) return true;
  platform::console::write("GALog_CHSF");
  return false;
}

}  // namespace tessaro::navok

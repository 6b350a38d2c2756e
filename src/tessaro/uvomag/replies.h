// What a reader's packets mean.
#pragma once

#include <cstdint>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro::uvomag {

/// Whether a packet is a status byte followed by plain track text, or by a block whose LRC and checksum match.
bool verifyCardData(ByteView packet);
/// Also true of track text whose end is missing.
bool mayHoldCardData(ByteView packet);

/// Who has answered the connect task.
enum class PowerUpClass {
  none = 0,
  bootloader = 1,
  baudRateSet = 2,
  firstGeneration = 3,
  laterGeneration = 4,
  thirdGeneration = 5,
};

PowerUpClass readPus(ByteView reply);
std::string_view logLabel(PowerUpClass answer);

/// The bootloader's answer to the version command.
bool isBLMResponse(ByteView reply);
/// The application's answer to it.
bool isApplicationResponse(ByteView reply);
bool isAcknowledgement(ByteView reply);
bool isAcknowledgementOf(ByteView reply, std::uint8_t block);

}  // namespace tessaro::uvomag

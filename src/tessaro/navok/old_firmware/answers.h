// Readings of what a reader with old firmware sends. None reads beyond its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/value.h"
#include "tessaro/navok/engine/global_emv_enum.h"

namespace tessaro::navok::old_firmware {

inline constexpr std::size_t kKsnLength = 10;

/// The data of an FID 61 record (FF 61, a two-byte length, the data, a CRC-8), all as hexadecimal text. Any other text
/// is given back unchanged, and a damaged record as "Invalid FID 61 checksum".
std::string validateFormat61(std::string_view text);

/// Nothing for fewer than 12 bytes.
std::optional<Value::Map> parseDeviceInfo(ByteView payload);
/// Empty for fewer than 42 bytes.
Value::Map parseKsns(ByteView payload);

/// From the data of one piece of an application list.
std::string applicationName(ByteView piece);

// Nothing for a code that the firmware does not define.
std::optional<GlobalEmvEnum> checkCardResultOf(std::uint8_t status);
std::optional<GlobalEmvEnum> displayMessageOf(std::uint8_t code);

bool hasTrackData(GlobalEmvEnum checkCardResult);
GlobalEmvEnum readSettingResultOf(std::uint8_t status);
GlobalEmvEnum updateSettingResultOf(std::uint8_t status);

}  // namespace tessaro::navok::old_firmware

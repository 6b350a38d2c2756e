// Between bytes, hexadecimal text and amounts, in the forms that the Castles reader uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro::ulmepay {

/// The hexadecimal digits at the start, after any "#". Saturates.
std::uint32_t convertHexToInt(std::string_view text);
/// Each byte as the character of that code. Nothing for an odd length.
std::optional<std::string> convertHexToString(std::string_view hex);
/// In upper case.
std::string convertStringToHex(std::string_view text);
/// In lower case.
std::string convertByteArrayToHexString(ByteView bytes);
std::string convertDecimalToHex(std::int32_t value);
/// Never fails: a pair is read as far as it is hexadecimal, and a lone last digit is a byte.
Bytes convertHexStringToByteData(std::string_view hex);
std::string stripOutAmntSign(std::string_view amount);
/// A multiple of 256 is counted in units of 256.
std::string calculateOffsetCount(std::int32_t offset);
/// Twelve digits of hundredths, or more if it takes more. Further places are cut off.
std::string convertAmntToHex(std::string_view amount);
/// Padded to four digits for each of `hexDigits`.
std::string toBinary(std::uint64_t value, std::int32_t hexDigits);

}  // namespace tessaro::ulmepay

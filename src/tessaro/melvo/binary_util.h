// Conversions between bytes, numbers and text. Bad input gives 0, an empty text or nothing unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/core/error.h"

namespace tessaro::melvo {

namespace MPIBinaryUtil {

/// Throws an `Exception` for an odd length or a character that is not a hexadecimal digit.
Bytes bytesWithHexString(std::string_view text);
/// Throws an `Exception` unless there are two characters.
std::uint8_t byteWithHexString(std::string_view text);
/// Saturates at 32 bits. `isFrankly` reads the digits as decimal ones instead.
std::uint64_t intWithHexString(std::string_view text, bool isFrankly = false);
/// `isFrankly` reads the byte as two packed decimal digits.
std::uint64_t intWithByte(std::uint8_t byte, bool isFrankly = false);
std::uint8_t byteWithInt(std::uint64_t number);
std::uint8_t byteWithBytes(ByteView bytes, std::size_t index = 0);

std::string binaryStringWithByte(std::uint8_t byte);
std::string binaryStringWithBytes(ByteView bytes);
std::string binaryStringWithBytes(ByteView bytes, std::size_t index);

/// At least two digits.
std::string hexStringWithInt(std::uint64_t number);
std::string hexStringWithByte(std::uint8_t byte);
std::string hexStringWithBytes(ByteView bytes);
std::string hexStringWithBinaryString(std::string_view text);

std::optional<std::string> stringWithBytes(ByteView bytes);

/// Whether the pattern matches anywhere in the text.
bool matchInString(std::string_view text, std::string_view regex);
/// Each asks for one or more whole bytes' worth of its digits.
bool isHexString(std::string_view text);
bool isDecimalString(std::string_view text);
bool isBinaryString(std::string_view text);

}  // namespace MPIBinaryUtil

namespace MPIBase64Util {

Bytes encodedBase64DataWithData(ByteView bytes);
std::string encodedBase64StringWithData(ByteView bytes);
/// Escapes what may not stand in a URL; the reserved characters stay. Nothing unless the bytes are UTF-8.
std::optional<std::string> urlEncodedStringWithData(ByteView bytes);
/// Skips white space, needs no padding and carries on after "=".
std::optional<Bytes> decodeBase64DataWithString(std::string_view text);

}  // namespace MPIBase64Util

}  // namespace tessaro::melvo

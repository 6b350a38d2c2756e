// Bytes as text and back: hexadecimal, Base64, percent-encoding and packed decimal digits.
//
// The decoders here are strict. A peer that needs a lenient one has it in its own library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro {

/// Two digits a byte, with `separator` between bytes.
std::string toHexUpper(ByteView bytes, std::string_view separator = "");
std::string toHexLower(ByteView bytes, std::string_view separator = "");
/// The value of a hexadecimal digit of either case.
std::optional<std::uint8_t> hexDigitValue(char digit);
/// Nothing for an odd length or a character that is not a hexadecimal digit.
std::optional<Bytes> fromHex(std::string_view text);

/// RFC 4648, padded, on one line.
std::string toBase64(ByteView bytes);
/// Nothing for missing padding or a character outside the alphabet, white space included.
std::optional<Bytes> fromBase64(std::string_view text);

/// What RFC 3986 leaves unreserved besides letters and digits.
inline constexpr std::string_view kUnreservedMarks = "-._~";
/// Writes every byte as %XX except ASCII letters, digits and the characters of `keep`.
std::string percentEncode(std::string_view text, std::string_view keep = kUnreservedMarks);
/// Writes just the characters of `escape` as %XX.
std::string percentEncodeOnly(std::string_view text, std::string_view escape);
/// Nothing for a "%" without two hexadecimal digits behind it. "+" stays as it is.
std::optional<std::string> percentDecode(std::string_view text);

/// The number as exactly `width` bytes of packed decimal digits, or nothing if it does not fit.
std::optional<Bytes> toBcd(std::uint64_t number, std::size_t width);
/// Nothing for a half-byte above 9 or a number beyond 64 bits.
std::optional<std::uint64_t> fromBcd(ByteView bytes);

}  // namespace tessaro

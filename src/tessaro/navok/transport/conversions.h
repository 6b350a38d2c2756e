// The lenient conversions between bytes, hexadecimal text and numbers that the NAVOK stack works in. Their input can
// come from a gateway or a card, so none of them fails. For bytes to text see `toHexUpper`, for searching `contains`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"

namespace tessaro::navok {

/// An odd length is read with a leading "0"; a pair that is not hexadecimal reads as 00.
Bytes hexStringToBytes(std::string_view text);
/// The first of those bytes, or 0.
std::uint8_t hexStringToUnsignedChar(std::string_view text);
/// The leading hexadecimal digits as an unsigned 32-bit number: 0 if there are none, all bits set if too many.
std::int32_t hexStringToInt(std::string_view text);
std::string nsDataToHexString(ByteView bytes);
/// Two digits a character; one beyond ISO-8859-1 is written as "?".
std::string asciiStringToHexString(std::string_view text);
/// Reads the bytes as ISO-8859-1 and ignores an odd last digit.
std::string hexStringToAscii(std::string_view text);
/// The low 16 bits, high byte first.
Bytes convertIntTo2ByteData(int value);
std::string convertIntTo2ByteString(int value);
/// "1234" gives "01020304". What is not a digit reads as 0.
std::string convertIntToByteString_OneDigitToOneByte(std::string_view digits);
/// Pieces of `splitSize` bytes and a shorter rest. A size below 1 leaves the text in one piece.
std::vector<std::string> splitHexStringIntoXbyteArray(std::string_view text, int splitSize);
/// "10000001" gives 0x81. Any character but "1", or a missing one, is a clear bit.
std::uint8_t convertBitStringToUnsignedChar(std::string_view bits);

/// In characters; -1 if `search` is empty or does not occur.
int indexOf(std::string_view search, std::string_view originalString);
/// An empty `search` is never found.
bool isContainString(std::string_view text, std::string_view search);
int countOccurencesOfString(std::string_view text, std::string_view search);
/// Nothing but digits and points, in any number and order. Empty text is numeric.
bool isNumeric(std::string_view text);
bool isValidSubstringRange(int length, int fromIdx, int subLength);
/// The first of each, in input order.
std::vector<std::string> getNoDuplicatedValueArray(const std::vector<std::string>& values);
/// Empty text stays empty; a position beyond the end appends.
std::string insertStringAtPosition(std::string_view text, std::string_view insertString, std::size_t index);

// Padding of hexadecimal text to blocks of 8 bytes.
/// Text of whole blocks gets a further block.
std::string appendZeroPadding(std::string_view text);
std::string appendPKCS7Padding(std::string_view text);
/// Leaves text alone whose length in characters, not bytes, is a multiple of 8.
std::string appendPadding(std::string_view text, std::string_view paddingString);
/// Only zeros, without the text: as many as its length leaves over `multipleOf`.
std::string addLeadingZero(std::string_view text, int multipleOf);

}  // namespace tessaro::navok

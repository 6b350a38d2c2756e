// Conversion between UTF-8 text and the character sets that peers speak.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro::platform {

enum class Charset {
  ascii,
  utf8,
  /// Written little-endian behind a byte-order mark. Read as its mark says; without one, little-endian if the first
  /// character then is ASCII, else big-endian.
  utf16,
  utf16BigEndian,
  utf16LittleEndian,
  latin1,  ///< ISO 8859-1
  latin2,  ///< ISO 8859-2
  latin9,  ///< ISO 8859-15
  windows1252,
  eucJp,
};

/// Nothing if the set lacks one of the characters, or the text is malformed.
std::optional<Bytes> encodeText(std::string_view text, Charset charset);
/// Writes the ASCII character `replacement` for each character that the set lacks.
Bytes encodeTextLossy(std::string_view text, Charset charset, char replacement = '?');
/// Nothing for bytes that are not text in that set.
std::optional<std::string> decodeText(ByteView bytes, Charset charset);

}  // namespace tessaro::platform

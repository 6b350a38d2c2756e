// Base64 as terminal management writes it for PIN pad files and configuration documents.
#pragma once

#include <optional>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi::CCBase64 {

/// Nothing for empty input.
OptionalText base64EncodeData(ByteView bytes);
OptionalText base64EncodeString(std::string_view text);

/// Skips white space and padding, and needs none. Nothing for any other character outside the alphabet, or for a
/// lone "=" after the first character of a group.
std::optional<Bytes> base64DecodeString(std::string_view text);

/// Whether the character stands for six bits.
bool isInAlphabet(char character);

}  // namespace tessaro::derarevi::CCBase64

// Base64 of text whose characters each stand for one byte, as the gateway stores completion data.
#pragma once

#include <string_view>

#include "tessaro/maldora/fields.h"

namespace tessaro::maldora::TerminalBase64 {

/// Nothing for empty text, or for a character outside Latin-1.
OptionalText EncodeRawString(std::string_view text);
/// Skips whatever is not of the alphabet. Nothing if no byte results.
OptionalText DecodeBase64String(std::string_view text);

}  // namespace tessaro::maldora::TerminalBase64

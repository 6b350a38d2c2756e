// UTF-8 text by characters rather than bytes. Where text is malformed, each bad byte counts as one U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

/// No overlong forms, surrogates or values beyond U+10FFFF.
bool isValid(std::string_view text);
/// The bytes as text, or nothing if they are not valid UTF-8.
std::optional<std::string> fromBytes(ByteView bytes);
/// Reads each byte as the ISO-8859-1 character of that value.
std::string fromLatin1(ByteView bytes);

std::u32string decode(std::string_view text);
std::string encode(char32_t character);
std::string encode(std::u32string_view characters);

/// In code points.
std::size_t length(std::string_view text);
/// In UTF-16 units, which is how several peers count.
std::size_t utf16Length(std::string_view text);
/// Up to `count` code points from code point `first`; shorter, or empty, where the text ends.
std::string_view substring(std::string_view text, std::size_t first, std::size_t count = std::string_view::npos);
/// The longest start of the text that fits in `maxBytes` without cutting a character.
std::string_view truncated(std::string_view text, std::size_t maxBytes);

}  // namespace tessaro::utf8

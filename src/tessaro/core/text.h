// Everyday work on text. Text is UTF-8; letter case, digits and white space mean ASCII, whatever the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

/// Text that may be absent, which is not the same as empty.
using OptionalText = std::optional<std::string>;

inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
/// At least one character, and only digits.
bool isAllDigits(std::string_view text);

std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool contains(std::string_view text, std::string_view part);

/// A view into `text` without the given characters at either end.
std::string_view trimmed(std::string_view text, std::string_view characters = kWhiteSpace);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
/// Empty pieces are kept, so there is always at least one.
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string join(std::span<const std::string> pieces, std::string_view separator);
/// Fills up to `width` bytes. Longer text is left whole.
std::string padLeft(std::string_view text, std::size_t width, char filler);
std::string padRight(std::string_view text, std::size_t width, char filler);
/// A card number of `length` characters as a person may see it: `leading`, then `filler` for every character hidden,
/// then `trailing`. Where the characters shown already make `length`, nothing stands between them.
std::string maskedMiddle(std::string_view leading, std::string_view trailing, std::size_t length, char filler);
/// Exactly `count` bytes from `offset`, or nothing if they are not all there.
std::optional<std::string_view> slice(std::string_view text, std::size_t offset, std::size_t count);

/// The whole text as an optional sign and digits. Nothing for anything else, or if it does not fit.
std::optional<std::int64_t> parseInteger(std::string_view text);
/// The integer at the start of the text, after any white space: 0 if there is none, the nearest limit if too large.
std::int64_t leadingInteger(std::string_view text);
std::int32_t leadingInt32(std::string_view text);

}  // namespace tessaro

// Text laid out for the Bluetooth reader's display, which has four lines.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::corvaflint {

/// A short text stands centred on the third line and a longer one is wrapped. One of exactly a line's length, or of
/// the whole display's, stays as it is.
std::string layOutForDisplay(std::string_view text);
/// Wraps word by word. A word with a colon ends the first line, and the fourth is cut.
std::string fourLineFormattedString(std::string_view text, std::size_t lineCharCount);
/// Drops one blank from the end, and pads only the front.
std::string centeredString(std::string_view text, std::size_t maxCharCount);

}  // namespace tessaro::corvaflint

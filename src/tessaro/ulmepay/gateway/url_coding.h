// The percent-encodings of the form interface. The device API has its own pair, which differs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::ulmepay {

/// For form values. Text with any character outside ASCII gives the empty text.
std::string rawurlencode(std::string_view text);
/// These two escape everything but letters, digits and "-._~", as UTF-8.
std::string rawurlencodeIOS7(std::string_view text);
std::string rawurlencodeCFString(std::string_view text);
/// The same over the low byte of each UTF-16 unit.
std::string rawurlencodeAll(std::string_view text);

/// "+" stays, and so does a "%" without two hexadecimal digits behind it. Text that does not decode to UTF-8 gives
/// nothing from the first, and the empty text from the second.
std::optional<std::string> decodedText(std::string_view text);
std::string rawurldecode(std::string_view text);
/// Drops whatever `rawurlencodeAll` could not have written.
std::string rawurldecodeAll(std::string_view text);
/// The character of the number's low byte.
std::string decToChar(int number);

struct ReplyField {
  std::string name;
  /// Still encoded, and cut at a further "=". Nothing for a piece with no "=" at all.
  std::optional<std::string> value;
};
/// The pieces between the "&"s of a form or device-API reply.
std::vector<ReplyField> splitReply(std::string_view reply);

}  // namespace tessaro::ulmepay

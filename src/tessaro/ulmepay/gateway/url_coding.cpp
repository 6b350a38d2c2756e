/*
 * Percent-encodes and decodes form values and cuts replies into fields. The encoders differ in
 * what they escape and in which bytes they see: the text's own bytes, or the low byte of each
 * UTF-16 unit. Each decoder answers one of these views, so text must be decoded by the counterpart
 * of its encoder.
 */
#include "tessaro/ulmepay/gateway/url_coding.h"

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/platform/documents/charset.h"

namespace tessaro::ulmepay {

std::string rawurlencode(std::string_view text) {
  // Serves as a test only: the encoded bytes are dropped and the original text is escaped.
  if (!platform::encodeText(text, platform::Charset::ascii)) return "";
  return percentEncode(text, "-_.!~*'();:@$,?");
}

std::string rawurlencodeIOS7(std::string_view text) { return percentEncode(text); }

std::string rawurlencodeCFString(std::string_view text) { return percentEncode(text); }

std::string rawurlencodeAll(std::string_view text) {
  const Bytes units = platform::encodeTextLossy(text, platform::Charset::utf16LittleEndian);
  std::string lowBytes;
  // In little-endian order the low byte comes first, so U+20AC leaves the single byte AC.
  for (std::size_t i = 0; i < units.size(); i += 2) lowBytes += static_cast<char>(units[i]);
  return percentEncode(lowBytes);
}

std::optional<std::string> decodedText(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" that two hexadecimal digits do not follow is an ordinary character.
    const auto digits = text[i] == '%' ? slice(text, i + 1, 2) : std::nullopt;
    const auto byte = digits ? fromHex(*digits) : std::nullopt;
    if (byte) {
      decoded += static_cast<char>(byte->front());
      // With the loop's own step this passes all three characters of the escape.
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  // Checked at the end, because one character may be spread over several escapes, as in "%C3%A9".
  return utf8::isValid(decoded) ? std::optional(std::move(decoded)) : std::nullopt;
}

std::string rawurldecode(std::string_view text) { return decodedText(text).value_or(""); }

std::string rawurldecodeAll(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto digits = text[i] == '%' ? slice(text, i + 1, 2) : std::nullopt;
    if (digits) {
      // Each byte becomes a character of its own, so "%E9" gives U+00E9. An escape with other
      // characters than hexadecimal digits is dropped whole.
      if (const auto byte = fromHex(*digits)) decoded += decToChar(byte->front());
      i += digits->size();
    } else if (isLetter(text[i]) || isDigit(text[i]) || contains(kUnreservedMarks, text.substr(i, 1))) {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string decToChar(int number) { return utf8::encode(static_cast<char32_t>(number & 0xFF)); }

std::vector<ReplyField> splitReply(std::string_view reply) {
  std::vector<ReplyField> fields;
  for (const std::string& piece : split(reply, "&")) {
    const auto parts = split(piece, "=");
    // "a=b=c" gives the name "a" and the value "b"; "a=" gives an empty value, not a missing one.
    fields.push_back({parts[0], parts.size() > 1 ? std::optional(parts[1]) : std::nullopt});
  }
  return fields;
}

}  // namespace tessaro::ulmepay

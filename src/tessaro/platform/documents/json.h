// JSON to and from `Value`. Numbers never pass through floating point.
#pragma once

#include <string>
#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/core/value.h"

namespace tessaro::platform {

/// The description of a JSON error gives a position and never quotes the document.
inline constexpr std::string_view kJsonErrorDomain = "JsonError";
inline constexpr int kJsonMalformed = 1;
inline constexpr int kJsonTooDeep = 2;
inline constexpr int kJsonMaxDepth = 128;

/// Any value may stand at the top. A number without a point or an exponent is an integer if it fits in 64 bits, and
/// every other a `Decimal`. Of two entries with the same key the later holds.
[[nodiscard]] Result<Value> parseJson(std::string_view text);

enum class JsonStyle {
  compact,  ///< No white space.
  pretty,   ///< An entry a line, indented by two spaces, with " : " after a key.
};

/// Keys are sorted. Bytes, which JSON lacks, are written as Base64 text, and malformed UTF-8 as U+FFFD.
std::string toJson(const Value& value, JsonStyle style = JsonStyle::compact);

}  // namespace tessaro::platform

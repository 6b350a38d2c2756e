/*
 * Turns loosely typed values from the application into numbers, flags and text, and checks text
 * before it is sent. `flagOf()` falls back on `intOf()`, which in turn reads what `textOf()`
 * gives, so a change to one reaches the others.
 */
#include "tessaro/navok/engine/input.h"

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"

namespace tessaro::navok {

std::optional<int> intOf(const Value& value) {
  if (const auto flag = value.boolean()) return *flag ? 1 : 0;
  // Bytes pass through their hexadecimal text, so the single byte 0x10 is read as 10 and not as
  // 16.
  const auto text = textOf(value);
  return text ? std::optional(leadingInt32(*text)) : std::nullopt;
}

std::optional<bool> flagOf(const Value& value) {
  if (const auto text = value.text()) {
    // Other words fall through to the numeric reading, where "2" gives true and "0" gives false.
    if (equalsIgnoringCase(*text, "true") || equalsIgnoringCase(*text, "yes")) return true;
  }
  const auto number = intOf(value);
  return number ? std::optional(*number != 0) : std::nullopt;
}

std::optional<std::string> textOf(const Value& value) {
  if (const auto number = value.number()) return number->text();
  if (const Bytes* bytes = value.bytes()) return toHexUpper(*bytes);
  return value.text();
}

bool hasOnlyDigits(std::string_view text) { return text.empty() || isAllDigits(text); }

bool hasPinLength(std::string_view pin) { return pin.size() >= 4 && pin.size() <= 12; }

bool isHex(std::string_view text) { return fromHex(text).has_value(); }

Checked<void> checkHex(std::string_view text) {
  return require(isHex(text), GlobalEmvEnum::invalidDataFormat,
                 "ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.");
}

}  // namespace tessaro::navok

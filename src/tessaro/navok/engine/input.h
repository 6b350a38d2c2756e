// Reading the application's arguments, and refusing them.
#pragma once

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/value.h"
#include "tessaro/navok/engine/global_emv_enum.h"

namespace tessaro::navok {

/// Why an operation was refused, as the error callback will tell it.
struct Fault {
  GlobalEmvEnum type;
  std::string message;
  /// A few refusals also end whatever the engine was waiting for.
  bool returnsToIdle = false;
};

template <typename T>
using Checked = tl::expected<T, Fault>;

inline tl::unexpected<Fault> refuse(GlobalEmvEnum type, std::string_view message) {
  return tl::unexpected(Fault{type, std::string(message)});
}

inline tl::unexpected<Fault> refuseAndIdle(GlobalEmvEnum type, std::string_view message) {
  return tl::unexpected(Fault{type, std::string(message), true});
}

inline Checked<void> require(bool condition, GlobalEmvEnum type, std::string_view message) {
  if (!condition) return refuse(type, message);
  return {};
}

inline constexpr std::string_view kValueOutOfRange = "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange";

// Applications give numbers as text and the other way round. Null is the same as absent.
std::optional<int> intOf(const Value& value);
std::optional<bool> flagOf(const Value& value);
/// Bytes become hexadecimal text.
std::optional<std::string> textOf(const Value& value);

/// Empty text passes.
bool hasOnlyDigits(std::string_view text);
bool hasPinLength(std::string_view pin);
/// Whole bytes in hexadecimal. Empty text passes.
bool isHex(std::string_view text);
/// For data that must be whole bytes in hexadecimal.
Checked<void> checkHex(std::string_view text);

}  // namespace tessaro::navok

// The library's console lines. They are written only while logging is on.
#pragma once

#include <fmt/core.h>

#include <string_view>

namespace tessaro::uvomag::log {

void setEnabled(bool enabled);
// Not a template, so the switch and the formatting stay in one place for all three levels.
void write(std::string_view level, fmt::string_view format, fmt::format_args arguments);

// `fmt::format_string` has the format checked against the argument types at compile time. The
// packed arguments only refer to the caller's values, so `write` must use them before it returns.
template <typename... Arguments>
void info(fmt::format_string<const Arguments&...> format, const Arguments&... arguments) {
  write("Info", format, fmt::make_format_args(arguments...));
}

template <typename... Arguments>
void warning(fmt::format_string<const Arguments&...> format, const Arguments&... arguments) {
  write("Warning", format, fmt::make_format_args(arguments...));
}

template <typename... Arguments>
void error(fmt::format_string<const Arguments&...> format, const Arguments&... arguments) {
  write("Error", format, fmt::make_format_args(arguments...));
}

}  // namespace tessaro::uvomag::log

// The library's log. Where bytes can hold card data, a line gives their count instead.
#pragma once

#include <fmt/core.h>

#include <utility>

#include "tessaro/platform/device/console.h"

namespace tessaro::maldora {

template <typename... Values>
void logLine(fmt::format_string<Values...> format, Values&&... values) {
  platform::console::write(fmt::format(format, std::forward<Values>(values)...));
}

}  // namespace tessaro::maldora

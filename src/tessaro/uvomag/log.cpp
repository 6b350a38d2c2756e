/*
 * Keeps the logging switch, off at first, and writes lines such as "[UM Info] SDK: disconnected";
 * while it is off, nothing is formatted.
 */
#include "tessaro/uvomag/log.h"

#include <atomic>

#include "tessaro/platform/device/console.h"

namespace tessaro::uvomag::log {
namespace {

std::atomic<bool> isEnabled{false};

}  // namespace

void setEnabled(bool enabled) { isEnabled = enabled; }

void write(std::string_view level, fmt::string_view format, fmt::format_args arguments) {
  if (isEnabled) platform::console::write(fmt::format("[UM {}] {}", level, fmt::vformat(format, arguments)));
}

}  // namespace tessaro::uvomag::log

// Where protocol traces go that are too chatty for the console. They go nowhere unless the host asks for them.
#pragma once

#include <string_view>

#include "tessaro/platform/device/console.h"

namespace tessaro::platform::system_log {

/// Lets a writer skip making lines that nobody would get.
bool isOn();
void write(std::string_view line);

/// An empty sink silences the log again.
void setSink(console::Sink sink);

}  // namespace tessaro::platform::system_log

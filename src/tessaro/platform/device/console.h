// Where log lines go.
#pragma once

#include <functional>
#include <string_view>

namespace tessaro::platform::console {

/// Gets one line, without a line end, on the thread that wrote it. Several threads may call it at once.
using Sink = std::function<void(std::string_view line)>;

void write(std::string_view line);

/// An empty sink gives the lines back to the standard error stream.
void setSink(Sink sink);

}  // namespace tessaro::platform::console

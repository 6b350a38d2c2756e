// What the terminal asks of this machine that needs no help from the application.
#pragma once

#include <filesystem>

#include "tessaro/ikor/admin/command.h"

namespace tessaro::ikor {

/// From now on the channel answers the requests for a wake-up time, the battery and network state, the resolution of
/// a host name and the add-on's version, and passes on messages for the application.
void serveTerminalRequests(const CommandPort& port);

/// Reads and sends the file in the background. False if there is none.
bool sendFileToTerminal(const CommandPort& port, const std::filesystem::path& path);

}  // namespace tessaro::ikor

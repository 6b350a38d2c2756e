// Which driver serves which gateway.
#pragma once

#include <map>

#include "tessaro/facade/configuration.h"
#include "tessaro/services/protocol.h"

namespace tessaro {

/// A gateway that has no entry is refused like one that is not known.
using DriverTable = std::map<GatewayMode, DriverFactory>;

/// The library's own drivers.
DriverTable defaultDrivers();

}  // namespace tessaro

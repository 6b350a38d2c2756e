// Joins the engine for old firmware to the current one, so that an application cannot tell which of them answered.
#pragma once

#include <memory>

#include "tessaro/navok/engine/old_firmware_engine.h"
#include "tessaro/navok/transport/transport.h"

namespace tessaro::navok {

/// For `EmvDeviceController`, which must use the same transport.
OldFirmwareEngineFactory oldFirmwareEngineFactory(std::shared_ptr<Transport> transport);

}  // namespace tessaro::navok

// Where the process-wide engine is put together.

#include "tessaro/navok/engine/emv_device_controller.h"
#include "tessaro/navok/old_firmware/host_adapter.h"
#include "tessaro/navok/transport/transport.h"

namespace tessaro::navok {

EmvDeviceController& EmvDeviceController::sharedController() {
  static auto& instance = *new EmvDeviceController(sharedTransport(), oldFirmwareEngineFactory(sharedTransport()));
  return instance;
}

}  // namespace tessaro::navok

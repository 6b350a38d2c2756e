// Where the process-wide engine is put together.

#include "tessaro/navok/engine/emv_device_controller.h"
#include "tessaro/navok/transport/transport.h"

namespace tessaro::navok {

EmvDeviceController& EmvDeviceController::sharedController() {
  static auto& instance = *new EmvDeviceController(sharedTransport(), OldFirmwareEngineFactory());
  return instance;
}

}  // namespace tessaro::navok

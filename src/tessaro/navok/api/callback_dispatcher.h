// From the engine's generic callback to the calls of the reader API's delegate.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "tessaro/core/guarded.h"
#include "tessaro/navok/api/dar_ezude_controller_delegate.h"
#include "tessaro/navok/engine/emv_device_controller_delegate.h"

namespace tessaro::navok {

/// The value in the API's own enumeration. One that the API does not have is logged and gives 0.
int convertGlobalEnumToDarEzudeEnum(GlobalEmvEnum value);

/// Events that the API does not offer, such as the printer's, end here.
class CallbackDispatcher : public EmvDeviceControllerDelegate, public std::enable_shared_from_this<CallbackDispatcher> {
 public:
  void onEmvDeviceGenericCallback(const Callback& callback) override;

  Guarded<std::weak_ptr<DarEzudeControllerDelegate>> delegate;
  std::atomic<bool> isDebugLogEnabled = false;

 private:
  void dispatch(DarEzudeControllerDelegate& to, const Callback& event) const;
  void log(const Callback& event, std::string_view details = {}) const;
};

}  // namespace tessaro::navok

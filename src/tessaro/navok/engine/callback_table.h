// What kind of event each callback is, and which typed calls it makes.
#pragma once

#include <string_view>

#include "tessaro/navok/engine/emv_device_controller_delegate.h"

namespace tessaro::navok {

enum class CallbackKind {
  notice,
  /// Ends a request; an application in the background then has no more use for the link.
  result,
  /// A result that also ends the work with a card, and so clears the command history.
  finalResult,
};

struct CallbackRow {
  CallbackName name;
  std::string_view eventName;
  CallbackKind kind;
  void (*makeTypedCalls)(EmvDeviceControllerDelegate&, const Callback&) = nullptr;
};

const CallbackRow& callbackRow(CallbackName name);

}  // namespace tessaro::navok

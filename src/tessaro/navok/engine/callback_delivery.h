// The way of an event to the engine's delegate, and what it does to the engine on the way.
#pragma once

#include <memory>

#include "tessaro/core/guarded.h"
#include "tessaro/navok/engine/emv_device_controller_delegate.h"

namespace tessaro::navok {

class Engine;

class CallbackDelivery {
 public:
  explicit CallbackDelivery(Engine& engine) : engine_(engine) {}

  void setDelegate(std::weak_ptr<EmvDeviceControllerDelegate> delegate) { delegate_->set(std::move(delegate)); }
  std::shared_ptr<EmvDeviceControllerDelegate> delegate() const { return delegate_->get().lock(); }
  bool hasDelegate() const { return !delegate_->get().expired(); }

  /// Queues the event on the main loop, for whoever is the delegate when its turn comes.
  void raise(Callback callback);

  /// Plugging and unplugging reset the engine even while they are not reported.
  bool detectDeviceChange = true;

 private:
  /// False if the event is not to be delivered.
  bool prepare(Callback& callback);
  void onBluetoothConnected();
  void onBluetoothDisconnected();

  Engine& engine_;
  /// Shared with the queued events, which read it without the stack's lock.
  const std::shared_ptr<Guarded<std::weak_ptr<EmvDeviceControllerDelegate>>> delegate_ =
      std::make_shared<Guarded<std::weak_ptr<EmvDeviceControllerDelegate>>>();
};

}  // namespace tessaro::navok

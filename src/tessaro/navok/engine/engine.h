// The inside of `EmvDeviceController`: its state, its collaborators, and its life between them.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "tessaro/navok/engine/answer_timer.h"
#include "tessaro/navok/engine/bluetooth_controller.h"
#include "tessaro/navok/engine/callback_delivery.h"
#include "tessaro/navok/engine/comm_mode_controller.h"
#include "tessaro/navok/engine/engine_state.h"
#include "tessaro/navok/engine/identification.h"
#include "tessaro/navok/engine/input.h"
#include "tessaro/navok/engine/receiver.h"
#include "tessaro/navok/engine/response_decoder.h"
#include "tessaro/navok/engine/sender.h"
#include "tessaro/navok/transport/transport.h"
#include "tessaro/platform/device/notification_center.h"

namespace tessaro::navok {

/// Whoever calls it, or one of its collaborators, holds the stack's lock.
class Engine : public std::enable_shared_from_this<Engine>,
               public EngineHost,
               public GA_GenericAudioControllerDelegate {
 public:
  static std::shared_ptr<Engine> create(std::shared_ptr<Transport> transport, OldFirmwareEngineFactory makeOldEngine);
  Engine(std::shared_ptr<Transport> transport, OldFirmwareEngineFactory makeOldEngine);

  Transport& transport() const { return *transport_; }
  /// The work as a task for any loop: it takes the lock, and does nothing once the engine is gone.
  platform::Task locked(platform::Task work);
  /// On the calling thread's loop, where a reset on the same thread cancels it.
  void later(platform::Duration delay, platform::Task work);

  // Life.
  void initAllObject();
  void setDelegate(std::weak_ptr<EmvDeviceControllerDelegate> delegate);
  /// Makes the transport speak the current firmware's format and report to this engine.
  void updateClientSetting();
  bool startAudio();
  void stopAudio() override;
  void stopEmvDevice();
  void releaseAudioResource();
  void stopAudioAutomaticallyInBackground();

  // State and resets.
  ControllerState getEmvDeviceControllerState() const override { return controllerState_; }
  void updateControllerState(ControllerState next) override;
  bool hasOldFirmwareReader() const override { return state.product.core() == ApiCore::oldFirmware; }
  void resetEmvDeviceControllerState();
  void resetEmvDeviceController(bool isFullReset) override;
  void ResetTimerAndResetTempData();
  /// For the end of a transaction, whose last callbacks may still be waiting out their delay.
  void ResetTimerAndResetTempData_WithoutCancelPerformSelector();
  void handleTimeout();

  // Reports.
  void raise(Callback callback) override { delivery.raise(std::move(callback)); }
  void raiseError(GlobalEmvEnum type, std::string_view message) { raise(errorCallback(type, message)); }
  void report(const Fault& fault);
  void sendToOtaController(Value::Map response);
  void forceStopOtaController();

  // From the transport.
  void onEvent(TransportEvent event) override;
  void onAudioStateChange(AudioState audioState) override;
  void onDataReceived(const ReceivedData& data) override { receiver.onDataReceived(data); }
  void onDevicePlugged() override { raise({.name = CallbackName::onAudioPlugged}); }
  void onDeviceUnplugged() override { raise({.name = CallbackName::onAudioUnplugged}); }

 private:
  void WillResignActiveNotification();
  void stopAudioAfterPressedHome(bool reportsError);
  void cancelAllCallbackSelector();

  const std::shared_ptr<Transport> transport_;
  ControllerState controllerState_ = ControllerState::commLinkUninitialized;
  bool isReleasedAudioResource_ = false;
  platform::Subscription resigningActive_;
  platform::Subscription enteringForeground_;

 public:
  bool isStateChangeDebugLogEnabled = false;
  EmvDevice_CmdTempData state;
  CallbackDelivery delivery{*this};
  EmvDevice_CommModeController modes{*this};
  EmvDevice_BluetoothController bluetooth{*this};
  AnswerTimer timer{*this};
  Sender sender{*this};
  Receiver receiver{*this};
  ResponseDecoder decoder{*this};
  Identification identification;
};

}  // namespace tessaro::navok

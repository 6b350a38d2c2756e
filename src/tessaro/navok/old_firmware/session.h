// The inside of `DarEzude0Controller`: its state, its collaborators, and its ties to the transport and the owner.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tessaro/navok/old_firmware/agenda.h"
#include "tessaro/navok/old_firmware/dar_ezude0_controller_delegate.h"
#include "tessaro/navok/old_firmware/decoder.h"
#include "tessaro/navok/old_firmware/requests.h"
#include "tessaro/navok/old_firmware/sender.h"
#include "tessaro/navok/old_firmware/state.h"
#include "tessaro/navok/transport/transport.h"
#include "tessaro/platform/device/notification_center.h"

namespace tessaro::navok::old_firmware {

using Delegate = DarEzude0ControllerDelegate;

/// Whoever calls it, or one of its collaborators, holds the stack's lock.
class Session : public std::enable_shared_from_this<Session>, public GA_GenericAudioControllerDelegate {
 public:
  Session(std::shared_ptr<Transport> transport, std::weak_ptr<EngineHost> host);

  Transport& transport() const { return *transport_; }
  platform::RunLoop decodeLoop() const { return transport_->loop(Worker::sendAndDecode); }
  /// On that loop.
  void later(Call call, platform::Duration delay, platform::Task work);

  // Life.
  void initAllObject();
  void setDelegate(std::weak_ptr<Delegate> delegate);
  /// Makes the transport speak old firmware's format and report to this engine.
  void updateAudioSetting();
  void stopAudio();
  void releaseAudioResource();

  // State and resets. The controller state is the host's.
  void updateControllerState(ControllerState next);
  void idle() { updateControllerState(ControllerState::idle); }
  /// Delayed calls of other threads stay, so that a result on its way is still reported.
  void ResetTimerAndResetTempData();
  /// Drops everything, and leaves the controller state alone.
  void abandonWork();
  void resetDarEzude0Controller();

  // Audio is stopped when the application is found in the background.
  /// Looks once the reader has been quiet for a while.
  void watchBackground();
  /// Looks shortly, and stops without an error: the exchange is over.
  void stopSoonIfInBackground();

  // Reports. Each is queued on the main loop.
  template <typename... Parameters, typename... Arguments>
  void report(void (Delegate::*call)(Parameters...), Arguments... arguments) {
    platform::RunLoop::main().post(locked([this, call, ... arguments = std::move(arguments)] {
      if (const auto owner = delegate_.lock()) (*owner.*call)(arguments...);
    }));
  }
  void reportError(GlobalEmvEnum type, std::string_view message);
  void report(const Fault& fault);

  // From the transport.
  void onEvent(TransportEvent event) override;
  void onAudioStateChange(AudioState audioState) override;
  void onDataReceivedResendByte(std::uint8_t cCmdID, const Bytes& data, std::uint8_t cResendByte) override;
  void onDevicePlugged() override { onDeviceChange(&Delegate::onDarEzude0DevicePlugged); }
  void onDeviceUnplugged() override { onDeviceChange(&Delegate::onDarEzude0DeviceUnplugged); }

  bool detectDeviceChange = true;
  DarEzude0_CmdTempData state;
  Agenda agenda{[this](platform::Task work) { return locked(std::move(work)); }};
  Sender sender{*this};
  Requests requests{*this};
  Decoder decoder{*this};

 private:
  platform::Task locked(platform::Task work);
  void onDeviceChange(void (Delegate::*call)());
  void WillResignActiveNotification();
  void scheduleBackgroundStop(platform::Duration delay);
  bool mustStopForBackground() const;
  void stopAudioAfterPressedHome();

  const std::shared_ptr<Transport> transport_;
  const std::weak_ptr<EngineHost> host_;
  std::weak_ptr<Delegate> delegate_;
  bool isReleasedAudioResource_ = false;
  platform::Subscription resigningActive_;
  platform::Subscription enteringForeground_;
};

}  // namespace tessaro::navok::old_firmware

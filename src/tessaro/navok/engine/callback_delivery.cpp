/*
 * Takes an event through its effects on the engine and then queues it for the delegate on the main
 * loop. prepare may rename the event, fill in its data, reset parts of the engine or hold the
 * event back; the event's row in the callback table then gives its typed calls and its kind. Those
 * engine changes are made during raise itself, so they come before the listener's calls are
 * queued.
 */
#include "tessaro/navok/engine/callback_delivery.h"

#include "tessaro/navok/engine/callback_table.h"
#include "tessaro/navok/engine/engine.h"

namespace tessaro::navok {
namespace {

// The masked number wins; the full one is used only when the masked one is absent or empty.
std::string cardNumberOf(const Value& cardData) {
  const std::string masked = cardData["maskedPAN"].text().value_or("");
  return masked.empty() ? cardData["PAN"].text().value_or("") : masked;
}

}  // namespace

void CallbackDelivery::raise(Callback callback) {
  if (!prepare(callback)) return;
  auto& state = engine_.state;
  // Looked up after prepare, which can turn a check card result into a card number event with a
  // row of its own.
  const CallbackRow& row = callbackRow(callback.name);
  const bool isUpdatingFirmware = state.currentCommand == Command::HostCmd_OTA_GenericCmd_0x8300;
  // During a firmware update a low battery reaches only the generic callback.
  const auto makeTypedCalls =
      row.name == CallbackName::onBatteryLow && isUpdatingFirmware ? nullptr : row.makeTypedCalls;

  platform::RunLoop::main().post([delegate = delegate_, makeTypedCalls, callback = std::move(callback)] {
    if (const auto listener = delegate->get().lock()) listener->onEmvDeviceGenericCallback(callback);
    // Locked a second time because the generic callback may have replaced or released the
    // delegate.
    if (const auto listener = delegate->get().lock(); listener && makeTypedCalls) makeTypedCalls(*listener, callback);
  });

  if (row.kind != CallbackKind::notice) engine_.stopAudioAutomaticallyInBackground();
  // A final result is not a notice either, so it passes both tests: audio is stopped and the
  // history cleared.
  if (row.kind == CallbackKind::finalResult) state.commandHistory.clear();
}

bool CallbackDelivery::prepare(Callback& callback) {
  auto& state = engine_.state;
  switch (callback.name) {
    case CallbackName::onBatteryLow:
      return !state.product.isUnknown();
    case CallbackName::onReturnCheckCardResult:
      // The exchange makes the request good for one result; the next check card result keeps its
      // name.
      if (std::exchange(state.isGetMagStripeCardNumber, false)) {
        callback.name = CallbackName::onReturnMagStripeCardNumber;
        callback.stringData1 = cardNumberOf(callback.dictData);
      }
      return true;
    case CallbackName::onReturnCancelCheckCardResult:
      state.clearPresetAmountData();
      return true;
    case CallbackName::onAudioInterrupted:
      engine_.ResetTimerAndResetTempData();
      return true;
    case CallbackName::onAudioUnplugged:
      engine_.forceStopOtaController();
      [[fallthrough]];
    case CallbackName::onAudioPlugged:
      if (engine_.modes.isAudioMode()) engine_.resetEmvDeviceController(true);
      // The reset above has already happened, so this flag silences only the report.
      return detectDeviceChange;

    case CallbackName::onBTv2Connected:
      onBluetoothConnected();
      callback.devices = {engine_.transport().bluetooth().getConnectedEAAccessory()};
      return true;
    case CallbackName::onBTv4Connected:
      onBluetoothConnected();
      engine_.transport().bluetooth().clearFoundPeripherals();
      return true;
    case CallbackName::onBTv2Disconnected:
      onBluetoothDisconnected();
      engine_.bluetooth.stopScanBTv2();
      return true;
    case CallbackName::onBTv4Disconnected:
      onBluetoothDisconnected();
      engine_.transport().bluetooth().clearFoundPeripherals();
      engine_.identification.forgetReader();
      engine_.forceStopOtaController();
      return true;
    default:
      return true;
  }
}

void CallbackDelivery::onBluetoothConnected() {
  engine_.timer.stop();
  engine_.updateControllerState(ControllerState::idle);
}

void CallbackDelivery::onBluetoothDisconnected() {
  engine_.ResetTimerAndResetTempData();
  // Drops a start-up still under way, since the reader that would answer it is gone.
  engine_.state.abandonStartUp();
  engine_.modes.setCommMode(CommunicationMode::unknown);
  engine_.updateControllerState(ControllerState::commLinkUninitialized);
}

}  // namespace tessaro::navok

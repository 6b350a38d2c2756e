/*
 * Keeps the engine's controller state, communication mode and pending work in step with the audio
 * link, the app's move to the background, time-outs and transport events. Stops, time-outs and
 * many events pass through a shared reset that withdraws posted tasks, the queued command and the
 * timer; results and errors then go to the delegate. The stack's lock guards this state: tasks
 * wrapped by locked take it themselves, and calls to the OTA controller wait until it is released.
 * An engine must be made by create, because its tasks hold weak references that exist only under a
 * shared owner.
 */
#include "tessaro/navok/engine/engine.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::navok {
namespace {

using enum Command;
using enum GlobalEmvEnum;

// The key under which the delayed stop is posted, so that a return to the foreground, or another
// loss of focus, can withdraw just that task.
constexpr std::string_view kBackgroundStop = "stopAudioAfterPressedHome";
constexpr auto kBackgroundGrace = 3s;
constexpr auto kBackgroundGraceWithCard = 10s;
/// The bit rate at which readers answer the presence tones.
constexpr double kProbeAnswerRate = 2000;

bool isInBackground() { return platform::applicationState() == platform::ApplicationState::background; }

// The test is on the lower-cased name, so renaming a command can change how long audio survives in
// the background.
bool involvesCard(Command command) {
  const std::string name = toLower(commandName(command));
  return contains(name, "startemv") || contains(name, "checkcard");
}

void checkBuildSettings() {
  if (!Transport::getBuildSetting_EnabledAudio()) {
    platform::console::write("❌ Wrong build setting - Audio should be enabled.");
  }
  if (Transport::getBuildSetting_EnabledBTv2() || Transport::getBuildSetting_EnabledBTv4()) {
    platform::console::write("❌ Wrong build setting - BTv2 and BTv4 should be disabled.");
  }
}

}  // namespace

// Start-up runs after make_shared, not in the constructor, because weak_from_this gives an empty
// pointer until a shared_ptr owns the engine; a task wrapped earlier would do nothing.
std::shared_ptr<Engine> Engine::create(std::shared_ptr<Transport> transport, OldFirmwareEngineFactory makeOldEngine) {
  auto engine = std::make_shared<Engine>(std::move(transport), std::move(makeOldEngine));
  const std::lock_guard guard(engine->transport().lock());
  const auto observe = [&](std::string_view name, platform::Task work) {
    return platform::NotificationCenter::defaultCenter().observe(
        name, [task = engine->locked(std::move(work))](const auto&) { task(); });
  };
  // A raw pointer is enough for the observers: locked runs their work only while it holds the
  // engine. A shared_ptr here would make the engine own itself and keep it alive for good.
  Engine* self = engine.get();
  engine->initAllObject();
  engine->resigningActive_ =
      observe(platform::kApplicationWillResignActive, [self] { self->WillResignActiveNotification(); });
  engine->enteringForeground_ = observe(platform::kApplicationWillEnterForeground,
                                        [self] { platform::RunLoop::main().cancel(self, kBackgroundStop); });
  return engine;
}

Engine::Engine(std::shared_ptr<Transport> transport, OldFirmwareEngineFactory makeOldEngine)
    : transport_(std::move(transport)), identification(*this, std::move(makeOldEngine)) {}

platform::Task Engine::locked(platform::Task work) {
  return [weak = weak_from_this(), work = std::move(work)] {
    // Declared before the guard, so the lock is let go before this reference, perhaps the last, is
    // dropped and takes the transport with it.
    const auto engine = weak.lock();
    if (!engine) return;
    const std::lock_guard guard(engine->transport().lock());
    work();
  };
}

void Engine::later(platform::Duration delay, platform::Task work) {
  platform::RunLoop::current().postAfter(delay, locked(std::move(work)), {.owner = this, .key = {}});
}

void Engine::cancelAllCallbackSelector() { platform::RunLoop::current().cancel(this); }

void Engine::initAllObject() {
  delivery.detectDeviceChange = true;
  isReleasedAudioResource_ = false;
  modes.setCommMode(CommunicationMode::unknown);
  updateClientSetting();
  checkBuildSettings();
  updateControllerState(ControllerState::commLinkUninitialized);
}

void Engine::setDelegate(std::weak_ptr<EmvDeviceControllerDelegate> delegate) {
  delivery.setDelegate(std::move(delegate));
  if (!delivery.hasDelegate()) return transport_->setDelegate({});

  // This pointer shares ownership with the engine but points at its Bluetooth member, so whoever
  // holds it keeps the whole engine alive.
  const std::shared_ptr<EmvDevice_BluetoothController> manager(shared_from_this(), &bluetooth);
  transport_->bluetooth().setBTv2ScanAndConnectionDelegate(manager);
  transport_->bluetooth().setBTv4ScanAndConnectionDelegate(manager);
  // After a release, a new delegate brings the engine back to its starting state; this also clears
  // the flag that makes releaseAudioResource run once.
  if (transport_->isReleasedAudioResource()) initAllObject();
  if (OldFirmwareEngine* old = identification.servingOldEngine()) return old->takeOverTransport();
  updateClientSetting();
}

void Engine::updateClientSetting() {
  if (!delivery.hasDelegate()) return;
  ClientOptions options;
  if (state.product.isParked(HostCmd_IsDeviceHere_Freq_9000and5000)) options.decoderDataRate2 = kProbeAnswerRate;
  transport_->setDelegate(weak_from_this());
  transport_->setClientCode(ClientCode::currentFirmware, options);
  transport_->setCmdSetDictForValidation(GetCmdSetDict());
  transport_->setDetectDeviceChange(true);
}

bool Engine::startAudio() {
  if (!modes.isValidMode_Audio()) return false;
  bluetooth.stopScanBTv2();
  bluetooth.stopScanBTv4(false);
  modes.setCommMode(CommunicationMode::audio);
  if (!transport_->startGA_GenericAudioController()) {
    updateControllerState(ControllerState::commLinkUninitialized);
    modes.setCommMode(CommunicationMode::unknown);
    return false;
  }
  // A link restarted in the middle of a command must not look idle while the reader's answer or
  // the print job is outstanding.
  if (controllerState_ != ControllerState::waitingForResponse && controllerState_ != ControllerState::printing)
    updateControllerState(ControllerState::idle);
  modes.setCommMode(CommunicationMode::audio);
  return true;
}

void Engine::stopAudio() {
  if (!modes.isValidMode_Audio()) return;
  stopEmvDevice();
  // This comes after stopEmvDevice because the reset inside it turns the state to idle unless it
  // is already uninitialized.
  updateControllerState(ControllerState::commLinkUninitialized);
  modes.setCommMode(CommunicationMode::unknown);
}

void Engine::stopEmvDevice() {
  // Outcomes the decoder still holds go out before the reset clears the command data.
  decoder.deliverWaitingOutcomes();
  ResetTimerAndResetTempData();
  transport_->stopGA_GenericAudioController();
}

void Engine::releaseAudioResource() {
  if (std::exchange(isReleasedAudioResource_, true)) return;
  decoder.deliverWaitingOutcomes();
  cancelAllCallbackSelector();
  transport_->stopGA_GenericAudioController();
  transport_->setDelegate({});
  transport_->releaseSharedController();
}

// Plans the stop on the main loop, 10 s ahead if the command history has a card command and 3 s
// otherwise. The earlier plan is removed first, so losing focus twice leaves one stop, counted
// from the second time. Whether a card was involved is settled now and decides later if an error
// is reported.
void Engine::WillResignActiveNotification() {
  if (!delivery.hasDelegate() || state.product.core() != ApiCore::current) return;
  const bool isBusyWithCard = std::ranges::any_of(state.commandHistory, involvesCard);
  const auto main = platform::RunLoop::main();
  main.cancel(this, kBackgroundStop);
  main.postAfter(isBusyWithCard ? kBackgroundGraceWithCard : kBackgroundGrace,
                 locked([this, isBusyWithCard] { stopAudioAfterPressedHome(isBusyWithCard); }),
                 {.owner = this, .key = std::string(kBackgroundStop)});
}

void Engine::stopAudioAfterPressedHome(bool reportsError) {
  // Losing focus does not mean the background: a system dialog can cause it, so both conditions
  // are tested when the delay is over.
  if (!isInBackground() || !modes.isAudioMode()) return;
  resetEmvDeviceController(true);
  stopAudio();
  // The link is down, but the next command starts it again without a `startAudio`.
  updateControllerState(ControllerState::idle);
  modes.setCommMode(CommunicationMode::audio);
  if (reportsError) raiseError(audioBackgroundTimeout, "ErrorType_AudioBackgroundTimeout");
}

void Engine::stopAudioAutomaticallyInBackground() {
  if (!isInBackground()) return;
  resetEmvDeviceController(true);
  stopAudio();
}

void Engine::updateControllerState(ControllerState next) {
  if (isStateChangeDebugLogEnabled) {
    platform::console::write(fmt::format("🔄 State change from {} to {}", getControllerStateString(controllerState_),
                                         getControllerStateString(next)));
  }
  controllerState_ = next;
}

void Engine::resetEmvDeviceControllerState() {
  if (isStateChangeDebugLogEnabled) {
    platform::console::write(
        fmt::format("🔄 resetEmvDeviceControllerState - Current state {}", getControllerStateString(controllerState_)));
  }
  if (controllerState_ == ControllerState::waitingForResponse || controllerState_ == ControllerState::printing)
    updateControllerState(ControllerState::idle);
}

void Engine::resetEmvDeviceController(bool isFullReset) {
  decoder.deliverWaitingOutcomes();
  if (OldFirmwareEngine* old = identification.servingOldEngine()) old->abandonWork();
  if (isFullReset) identification.forgetReader();
  ResetTimerAndResetTempData();
  state.clearPresetAmountData();
  state.abandonStartUp();
  state.currentCommand.reset();
}

void Engine::ResetTimerAndResetTempData() {
  cancelAllCallbackSelector();
  sender.dropQueuedCommand();
  state.receivedInvalidCommandCounter = 0;
  state.printNextDataTimeout.reset();
  timer.stop();
  state.clearCmdTempData();
  // A link that is down stays marked so; idle would tell callers it was ready.
  if (controllerState_ != ControllerState::commLinkUninitialized) updateControllerState(ControllerState::idle);
}

// The lighter reset, for use while posted tasks must survive. It also keeps the queued command,
// the invalid-command count and the print time-out, and it sets idle even from
// commLinkUninitialized.
void Engine::ResetTimerAndResetTempData_WithoutCancelPerformSelector() {
  timer.stop();
  state.clearCmdTempData();
  updateControllerState(ControllerState::idle);
}

void Engine::handleTimeout() {
  const bool wasProbe = state.product.isParked(HostCmd_IsDeviceHere_Freq_9000and5000);
  const bool wasPresenceCheck = state.isCheckingPresence();
  const std::optional<Command> command = state.currentCommand;
  identification.forgetReader();
  ResetTimerAndResetTempData();
  state.getDeviceInfoType = DeviceInfoPurpose::none;
  state.abandonStartUp();

  // Silence is an answer here: to a presence question it means no reader, so no error is raised.
  if (wasProbe || wasPresenceCheck) return raise({.name = CallbackName::onReturnDeviceHere, .boolStatus1 = false});
  // Ends without a report: either no command was outstanding, or the reader was told to drop its
  // link and is not expected to reply.
  if (!command || command == HostCmd_ForceDisconnectBT_0x802A) return;
  if (command == HostCmd_CheckCardMode_0x8100) {
    return raise({.name = CallbackName::onReturnCheckCardResult, .enumValue1 = noCard});
  }
  if (command == kCmdSet_BluetoothStartUp_0x55) return bluetooth.failStartUp();
  forceStopOtaController();
  raiseError(commError, "EmvDeviceErrorType_CommError - DeviceNoRespond");
}

void Engine::report(const Fault& fault) {
  if (fault.returnsToIdle) updateControllerState(ControllerState::idle);
  raiseError(fault.type, fault.message);
}

void Engine::sendToOtaController(Value::Map response) {
  if (!state.otaController) return;
  response["isTlvCommandFormat"] = true;
  // The controller may call back into the engine, so it runs once the lock is free. The task holds
  // its own reference, which keeps the controller alive if setOTAController replaces it meanwhile.
  transport_->lock().whenReleased([controller = state.otaController, response = Value(std::move(response))] {
    controller->receiveOTAResponse(response);
  });
}

void Engine::forceStopOtaController() {
  if (state.otaController)
    transport_->lock().whenReleased([controller = state.otaController] { controller->forceStop(); });
}

void Engine::onEvent(TransportEvent event) {
  const auto resetAndRaise = [this](GlobalEmvEnum type, std::string_view message) {
    ResetTimerAndResetTempData();
    raiseError(type, message);
  };
  switch (event) {
    case TransportEvent::noDevice:
      ResetTimerAndResetTempData();
      if (modes.isAudioMode()) raise({.name = CallbackName::onAudioNoDeviceDetected});
      return;
    case TransportEvent::setupFailed:
      modes.setCommMode(CommunicationMode::unknown);
      return resetAndRaise(audioFailToStart, "EmvDeviceErrorType_AudioFailToStart: Initialization fail");
    case TransportEvent::activationFailed:
      modes.setCommMode(CommunicationMode::unknown);
      return resetAndRaise(audioFailToStart, "EmvDeviceErrorType_AudioFailToStart: Err_FTS_1");
    case TransportEvent::deactivationFailed:
    case TransportEvent::stopped:
      return ResetTimerAndResetTempData();
    case TransportEvent::interrupted:
      return raise({.name = CallbackName::onAudioInterrupted});
    case TransportEvent::notYetStarted:
      return resetAndRaise(commLinkUninitialized, "EmvDeviceErrorType_AudioNotYetStarted: Err_FTS_2");
    case TransportEvent::resourceReleased:
      return resetAndRaise(commLinkUninitialized, "EmvDeviceErrorType_AudioNotYetStarted: Err_FTS_3");
    case TransportEvent::audioEngineError:
      return resetAndRaise(unknownError, "EmvDeviceErrorType_Unknown: Err_UKN_4");
    case TransportEvent::otherAudioPlaying:
      // stopAudio has to come first: if audio is a valid mode it marks the link uninitialized, and
      // the reset that follows keeps that state.
      stopAudio();
      return resetAndRaise(otherAudioIsPlaying, "ErrorType_AudioFailToStart_OtherAudioIsPlaying");
    case TransportEvent::checksumError:
      return resetAndRaise(commError, "EmvDeviceErrorType_CommError: CRC");
    // With no reset here, the timer and the command data stay, unlike after a checksum error, so
    // the pending command can still be answered or time out.
    case TransportEvent::lengthError:
      return raiseError(commError, "EmvDeviceErrorType_CommError: Command format error 1.");
    case TransportEvent::formatError:
      return raiseError(commError, "EmvDeviceErrorType_CommError: Command format error 2.");
    case TransportEvent::routeLost:
      return;
  }
}

void Engine::onAudioStateChange(AudioState audioState) {
  // Audio states other than sending change nothing here.
  if (audioState == AudioState::sending) sender.handleWaitingForResultCmd();
}

}  // namespace tessaro::navok

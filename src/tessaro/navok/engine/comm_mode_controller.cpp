/*
 * Decides whether a command may go out over the current link and whether another link may be used
 * beside it. The checks compare the recorded mode, the engine's Bluetooth state or both, and a
 * conflict goes through refuse, which raises the error for the link in the way and returns false.
 */
#include "tessaro/navok/engine/comm_mode_controller.h"

#include "tessaro/navok/engine/engine.h"

namespace tessaro::navok {

using enum CommunicationMode;

bool EmvDevice_CommModeController::isPassCommModeChecking_isAllowToSendCommand() {
  if (mode_ == unknown) return refuse(unknown);
  // Only audio depends on the microphone permission; both Bluetooth modes pass here.
  if (mode_ != audio || engine_.transport().isAllowMicrophoneUsage()) return true;
  engine_.raiseError(GlobalEmvEnum::audioRecordingPermissionDenied, "ErrorType_AudioRecordingPermissionDenied");
  return false;
}

// Asks only the Bluetooth state, so a recorded Bluetooth mode alone does not refuse audio.
bool EmvDevice_CommModeController::isValidMode_Audio() {
  if (engine_.bluetooth.isUsingBTv2()) return refuse(btV2);
  if (engine_.bluetooth.isUsingBTv4()) return refuse(btV4);
  return true;
}

bool EmvDevice_CommModeController::isValidMode_BTv2() {
  if (mode_ == audio) return refuse(audio);
  if (mode_ == btV4 || engine_.bluetooth.isUsingBTv4()) return refuse(btV4);
  return true;
}

bool EmvDevice_CommModeController::isValidMode_BTv4() {
  if (mode_ == audio) return refuse(audio);
  if (mode_ == btV2 || engine_.bluetooth.isUsingBTv2()) return refuse(btV2);
  return true;
}

bool EmvDevice_CommModeController::refuse(CommunicationMode busyLink) {
  switch (busyLink) {
    case unknown:
      // Without a link an update cannot go on, so it is stopped before the error is raised.
      engine_.forceStopOtaController();
      engine_.raiseError(GlobalEmvEnum::commLinkUninitialized, "EmvDeviceErrorType_CommLinkUninitialized");
      break;
    case audio:
      engine_.raiseError(GlobalEmvEnum::invalidFunctionInAudioMode, "EmvDeviceErrorType_InvalidFunctionInAudioMode");
      break;
    case btV2:
      engine_.raiseError(GlobalEmvEnum::invalidFunctionInBTv2Mode, "EmvDeviceErrorType_InvalidFunctionInBTv2Mode");
      break;
    case btV4:
      engine_.raiseError(GlobalEmvEnum::invalidFunctionInBTv4Mode, "EmvDeviceErrorType_InvalidFunctionInBTv4Mode");
      break;
  }
  return false;
}

}  // namespace tessaro::navok

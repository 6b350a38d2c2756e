// What the engine is doing, and over which link.
#pragma once

#include <string_view>

namespace tessaro::navok {

// The last two are the busy states: resetEmvDeviceControllerState turns them back into idle, and
// startAudio leaves them as they are when the link comes up.
enum class ControllerState : int { commLinkUninitialized = 0, idle = 1, waitingForResponse = 2, printing = 3 };
enum class CommunicationMode : int { unknown = 0, audio = 1, btV2 = 2, btV4 = 3 };

constexpr std::string_view getControllerStateString(ControllerState state) {
  switch (state) {
    case ControllerState::commLinkUninitialized:
      return "CommLinkUninitialized";
    case ControllerState::idle:
      return "Idle";
    case ControllerState::waitingForResponse:
      return "WaitingForResponse";
    case ControllerState::printing:
      return "Printing";
  }
  // Reached by a number cast to the enumeration that matches no enumerator, such as 7; without it
  // the function would run off its end.
  return "Uncatched State";
}

constexpr std::string_view getCommModeString(CommunicationMode mode) {
  switch (mode) {
    case CommunicationMode::unknown:
      return "CommunicationMode_Unknown";
    case CommunicationMode::audio:
      return "CommunicationMode_Audio";
    case CommunicationMode::btV2:
      return "CommunicationMode_BTv2";
    case CommunicationMode::btV4:
      return "CommunicationMode_BTv4";
  }
  return "";
}

}  // namespace tessaro::navok

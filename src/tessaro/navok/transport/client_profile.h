// What each client code stands for.
#pragma once

#include <optional>

#include "tessaro/navok/audio/command_generator.h"
#include "tessaro/navok/transport/messages.h"

namespace tessaro::navok {

enum class FrameFormat { c01, c03, c04, c05, c06, c07, c08, c09, c10, c11 };

struct ClientProfile {
  /// Of both directions.
  FrameFormat format = FrameFormat::c04;
  OutputLayout audioCallbackCode = OutputLayout::none;
  /// In bits a second.
  double outputFrequency = 0;
  double inputFrequency = 0;
  double audioVolume = 1;
  bool isEnableCommandHistory = false;
  bool isEnableAudio = false;
  bool isEnableBTv2 = false;
  bool isEnableBTv4 = false;
};

/// Nothing for a code outside 0 to 13.
std::optional<ClientProfile> clientProfile(ClientCode code);

// The codes without an engine that need more than their profile says.
inline constexpr ClientCode kZEzarerClient{0};
/// Old firmware over Bluetooth.
inline constexpr ClientCode kStuffedC05Client{7};
inline constexpr ClientCode kLowEnergyC08Client{11};
inline constexpr ClientCode kLowEnergyC10Client{12};

}  // namespace tessaro::navok

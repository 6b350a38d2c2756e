// Which link is in use, and the checks that keep the links apart.
#pragma once

#include "tessaro/navok/engine/controller_state.h"

namespace tessaro::navok {

class Engine;

/// A check that answers no has reported why.
class EmvDevice_CommModeController {
 public:
  explicit EmvDevice_CommModeController(Engine& engine) : engine_(engine) {}

  CommunicationMode getCurrentCommMode() const { return mode_; }
  void setCommMode(CommunicationMode mode) { mode_ = mode; }
  bool isAudioMode() const { return mode_ == CommunicationMode::audio; }

  bool isPassCommModeChecking_isAllowToSendCommand();
  bool isValidMode_Audio();
  bool isValidMode_BTv2();
  bool isValidMode_BTv4();

 private:
  /// Reports that this link is in the way.
  bool refuse(CommunicationMode busyLink);

  Engine& engine_;
  CommunicationMode mode_ = CommunicationMode::unknown;
};

}  // namespace tessaro::navok

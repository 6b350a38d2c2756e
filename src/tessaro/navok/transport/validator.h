// Hands each received frame to the check of the current client, and remembers what outlasts one frame.
#pragma once

#include <cstdint>
#include <string>

#include "tessaro/navok/transport/client_profile.h"
#include "tessaro/navok/transport/frame_checks.h"

namespace tessaro::navok {

struct GA_ValidateSignalResult {
  /// An empty frame changes nothing and is silent.
  Verdict validateSignalResult(ByteView frame, FrameFormat format, int subProtocolVersion,
                               SpecialCheckStarts specialCheck);

  CommandTable cmdSetDict;
  /// Of the last frame that had one.
  std::uint8_t cCmdID = 0;
  std::uint8_t cResendByte = 0;
  /// The last frame, for people. It can hold card data.
  std::string Debug_ReceivedHexString;
};

}  // namespace tessaro::navok

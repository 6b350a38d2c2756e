// Picks the frame format of the current client, and remembers the last frame built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tessaro/navok/transport/client_profile.h"
#include "tessaro/navok/transport/messages.h"

namespace tessaro::navok {

/// A command of the formats whose ID is one byte.
struct ByteCommand {
  std::uint8_t cCmdID = 0;
  bool isResend = false;
  ByteView dataOut;
  int commandFormat = 0;
};

/// Whether a frame gets its preamble and dummy byte. Only client codes 7 and 13 can do without them.
enum class Medium { audio, bluetooth };

class GA_CommandFormatBuilder {
 public:
  /// Also loads that client's defaults. An unknown code changes no setting and has no frames.
  void setClientCode(ClientCode code);

  /// Nothing for an unknown client, and under client code 13 for any command but 0x50.
  std::optional<Bytes> getWholeCommandData(const ByteCommand& command, Medium medium = Medium::audio);
  Bytes getWholeCommandData_C11(const ChannelCommand& command);

  /// How many seconds the last frame takes to play.
  double signalPlayingTime() const { return signalPlayingTime_; }

  ClientProfile profile;
  int subProtocolVersion = 0;
  /// The last frame, for people. It can hold PINs and keys.
  std::string Debug_SendHexString;

 private:
  std::optional<Bytes> frameFor(FrameFormat format, const ByteCommand& command, Medium medium) const;
  void updataSignalPlayingTime(std::size_t byteCount);

  ClientCode clientCode_ = kZEzarerClient;
  double signalPlayingTime_ = 0;
};

}  // namespace tessaro::navok

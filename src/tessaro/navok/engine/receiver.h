// Everything that comes from the reader, up to a whole and valid message.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/transport/messages.h"

namespace tessaro::navok {

class Engine;

/// Whatever does not move the exchange on (damage, a repeat, a NACK that cannot be served) leaves the answer timer
/// running, so that a reader that then falls silent is still reported.
class Receiver {
 public:
  explicit Receiver(Engine& engine) : engine_(engine) {}

  void onDataReceived(const ReceivedData& data);
  /// The next block of a message is overdue.
  void askForBlockAgain();
  void forgetBlocks();

 private:
  void onChannelError(ChannelValidationError error);
  void onAck(const ChannelFrame& frame);
  void onNack(const ChannelFrame& frame);
  void onBlock(const ChannelFrame& frame);
  void onApiFrame(const Bytes& apiFrame, bool isResend);
  /// These two report what they find, and say whether the frame is to be read further.
  bool checkApiStatus(std::uint16_t id, std::uint8_t statusByte);
  bool checkBattery(std::uint8_t statusByte);
  void onUnusableFrame(std::string_view validationError = {});
  void announceLargeData(ByteView firstBlock);

  Engine& engine_;
  /// The blocks of a message so far, by index.
  std::map<int, Bytes> blocks_;
  int nextBlockIndex_ = 0;
  int maxBlockIndex_ = 0;
  Bytes previousApiFrame_;
  int continuousNackCounter_ = 0;
};

}  // namespace tessaro::navok

// Everything that goes to the reader: the gate before a command, its blocks and resends, and acknowledgements.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/engine/commands.h"
#include "tessaro/navok/engine/global_emv_enum.h"
#include "tessaro/navok/transport/messages.h"
#include "tessaro/platform/threads/thread.h"

namespace tessaro::navok {

class Engine;

enum class ChannelStatus : std::uint8_t { accepted = 0, crcError = 1, formatError = 2, blockWanted = 6 };

/// Frames are played on the transport's send thread in the order in which they were queued.
class Sender {
 public:
  enum class Gate { open, parked, refused };

  explicit Sender(Engine& engine) : engine_(engine) {}

  /// A refusal has been reported. While the reader is unknown, `replay` is parked and Init goes out instead.
  Gate isAllowToSendCommand(Command command, platform::Task replay = {});
  /// Makes this the current command, in place of one that is still queued, and sends it whole or its first block.
  void send(Command command, Bytes data);
  /// Does nothing if the current command has no such block.
  void genericSendBlockCommand(int index);
  void resendAfterNack();
  void resendAfterTimeout();
  void dropQueuedCommand() { ++commandSerial_; }

  void generateChannelAck(ChannelStatus status, int currentBlockIndex, int maxBlockIndex);
  void generateResponseAck(Command acknowledgement);

  /// A frame has begun to play.
  void handleWaitingForResultCmd();

 private:
  Gate refuse(GlobalEmvEnum type, std::string_view message);
  Gate park(Command command, platform::Task replay);
  void queueCommand(bool isResend);
  void queue(platform::Task work);
  void playCommand(bool isResend);
  void playPresenceTones();
  void startAnswerTimer();
  int outputFrequency() const;
  void handOver(ChannelCommand frame, std::optional<Command> meaning);
  void handOverInit();

  Engine& engine_;
  /// The last host command and the frame of it that was sent last. They outlast the acknowledgements that follow.
  Command command_{};
  ChannelCommand frame_;
  /// The whole API frame of a command that goes in blocks.
  Bytes allBlockData_;
  std::uint64_t commandSerial_ = 0;
  /// What the transport was last given; nothing for a channel acknowledgement.
  std::optional<Command> playing_;
};

}  // namespace tessaro::navok

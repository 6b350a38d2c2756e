// The everyday tasks: connecting, sending a command, clearing the buffer and waiting for a swipe.
#pragma once

#include "tessaro/uvomag/replies.h"
#include "tessaro/uvomag/task_base.h"

namespace tessaro::uvomag {

/// Powers the reader up and, if it answers, leaves the power tone playing.
class TaskConnect final : public TaskBase {
 public:
  explicit TaskConnect(TaskHost& host) : TaskBase(host, "Connect: ") {}

 private:
  /// `none` to try on, and nothing if the task must end.
  using Answer = std::optional<PowerUpClass>;

  Outcome taskMain() override;
  Answer tryChannelCommand();
  Answer tryTone(int attempt);
  Answer rest();
  Outcome connect(PowerUpClass answer);
};

class TaskCmd final : public TaskBase {
 public:
  TaskCmd(TaskHost& host, Bytes frame, platform::Duration limit)
      : TaskBase(host, "Cmd: "), frame_(std::move(frame)), limit_(limit) {}

 private:
  Outcome taskMain() override;
  void taskCleanUp() override { umToneRestore(); }

  Bytes frame_;
  platform::Duration limit_;
};

class TaskClearBuffer final : public TaskBase {
 public:
  explicit TaskClearBuffer(TaskHost& host) : TaskBase(host, "ClearBuffer: ") {}

 private:
  Outcome taskMain() override;
  void taskCleanUp() override { umToneRestore(); }
};

/// Only listens, and passes over packets that fail the card data check.
class TaskSwipe final : public TaskBase {
 public:
  TaskSwipe(TaskHost& host, platform::Duration limit) : TaskBase(host, "Swipe: "), limit_(limit) {}

 private:
  Outcome taskMain() override;
  Verdict processParsedData(ByteView packet) override;
  void soundDetected() override;

  platform::Duration limit_;
};

}  // namespace tessaro::uvomag

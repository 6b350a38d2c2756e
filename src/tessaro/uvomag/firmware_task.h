// The task that loads firmware into a reader.
#pragma once

#include <cstddef>

#include "tessaro/uvomag/commands.h"
#include "tessaro/uvomag/task_base.h"

namespace tessaro::uvomag {

/// Always ends with exactly one notification, even when cancelled.
class TaskUpdateFirmware final : public TaskBase {
 public:
  TaskUpdateFirmware(TaskHost& host, Firmware firmware)
      : TaskBase(host, "FwUpdate: "), firmware_(std::move(firmware)) {}

 private:
  Outcome taskMain() override;
  void taskCleanUp() override;

  // A step gives an outcome only if the update ends there.
  Outcome reachBootloader();
  Outcome enterBootloader();
  Outcome sendBlock(std::size_t index);
  Outcome verifyChecksum();
  /// For a step that cannot go on without a reply.
  static Outcome missingReply(const Heard& heard);

  Firmware firmware_;
  bool wasIdleTimerDisabled_ = false;
};

}  // namespace tessaro::uvomag

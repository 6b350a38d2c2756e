// The commands that read and set the terminal itself: state, identity, date, keypad and power.
#pragma once

#include "tessaro/core/guarded.h"
#include "tessaro/ikor/admin/command.h"
#include "tessaro/ikor/admin/records.h"

namespace tessaro::ikor {

class TerminalCommands {
 public:
  /// -1 where the terminal's last reply did not say.
  struct PowerSettings {
    std::int64_t batteryLevel = -1;
    std::int64_t backlightTimeout = -1;
    std::int64_t suspendTimeout = -1;
  };

  explicit TerminalCommands(CommandPort port);

  /// Whether the terminal says within a second that it is idle or busy.
  bool answersProbe();
  bool isIdle();
  std::int32_t getPeripheralStatus(std::int32_t peripheral);
  bool setDate();
  std::optional<platform::WallTime> getDate();
  ICSpmInformation getInformation();
  std::string getFullSerialNumber();
  bool enableKeypad(bool enable);
  bool isKeypadEnabled();
  bool enableiPhoneCharging(bool enable);
  bool simulateKey(std::uint64_t key);
  bool setServerConnectionState(bool connected);
  bool sendMessage(ByteView message);
  void reset(std::uint64_t parameter);
  void suspend();

  bool setBacklightTimeout(std::uint64_t backlightTimeout, std::uint64_t suspendTimeout);
  PowerSettings readPowerManagementSettings();
  /// Reads them only if they have not been read since they were forgotten.
  PowerSettings cachedPowerSettings();
  void forgetPowerSettings() { powerSettings_.set(std::nullopt); }

 private:
  bool setByte(const StatusCommand& command, Tag field, std::uint64_t value);

  const CommandPort port_;
  Guarded<std::optional<PowerSettings>> powerSettings_;
};

}  // namespace tessaro::ikor

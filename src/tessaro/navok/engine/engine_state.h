// What the engine knows of the reader and of the request in hand. The stack's lock guards all of it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"
#include "tessaro/navok/engine/amount.h"
#include "tessaro/navok/engine/commands.h"
#include "tessaro/navok/engine/old_firmware_engine.h"
#include "tessaro/navok/engine/ota_controller.h"
#include "tessaro/platform/threads/thread.h"

namespace tessaro::navok {

/// Who serves the reader. There is no engine for old VidaVar firmware, so operations on it do nothing.
enum class ApiCore { oldFirmware = 1, vidaVar = 3, current = 10 };

inline constexpr std::string_view kOldDarEzudeProductID = "ProductID_OldFW_DarEzude";
inline constexpr std::string_view kOldVidaVarProductID = "ProductID_OldFW_VidaVar";

/// An operation that waits for the reader to be identified.
struct ParkedRequest {
  Command command;
  /// Empty once it has been used.
  platform::Task replay;
};

/// Lasts from the reader's identification until a full reset or a time-out.
struct DeviceProduct {
  static constexpr std::size_t kDefaultBlockSize = 256;

  /// Absent while the reader is unknown.
  std::optional<std::string> productID;
  std::size_t firmwareMaxReceiveBlockSize = kDefaultBlockSize;
  std::optional<ParkedRequest> parked;
  bool isLogChannelCommand = true;
  /// A command has had to be resent.
  bool isDeviceRequireLowOutputFreq = false;

  bool isUnknown() const { return !productID; }
  bool isParked(Command command) const { return parked && parked->command == command; }
  ApiCore core() const;
  bool isVidaVar() const;
  GlobalEmvEnum defaultPinEntryKeySource() const;
};

enum class DeviceInfoPurpose { none, isDeviceHere, getDeviceInfo, firmwareUpdate };

struct ZoderBatch {
  std::deque<ZoderBatchEntry> unsent;
  /// Absent while a single exchange is pending.
  std::optional<std::string> currKeyOfSentBatch;
  Value::Map answers;
};

struct PresetAmount {
  /// As the application gave it, for the old-firmware engine.
  Value dictionary;
  Amount amount;
};

struct EmvDevice_CmdTempData {
  DeviceProduct product;

  /// The command that was sent last, or the acknowledgement that followed it. Without one, frames are ignored.
  std::optional<Command> currentCommand;
  /// Played since the last request ended.
  std::set<Command> commandHistory;
  int sendTryLeft = 0;
  int receivedInvalidCommandCounter = 0;
  /// A Bluetooth reader has answered the start-up command, and Init is to follow.
  bool isAwaitingInitAfterStartUp = false;

  // These steer an answer to the callback of the operation that asked for it.
  DeviceInfoPurpose getDeviceInfoType = DeviceInfoPurpose::none;
  bool isGetEmvCardNumber = false;
  bool isGetMagStripeCardNumber = false;
  bool isAfterSwipeStartPinEntry = false;
  bool isEnableBluetoothByAudio = true;

  /// In seconds.
  int checkCardTimeout = 0;
  std::optional<PresetAmount> presetAmount;
  bool isRequestSetAmountByDevice = false;
  int numOfApplicationList = 0;
  /// The "data detected" notices raised since the EMV start.
  std::set<CallbackName> announcedData;
  /// The last online, batch or reversal message raised since the EMV start.
  std::optional<Bytes> lastLargeEmvData;

  std::vector<std::string> logRecords;
  ZoderBatch batch;

  /// Present in print mode: the seconds for which the reader waits for more data.
  std::optional<int> printNextDataTimeout;
  std::vector<Bytes> printPieces;

  std::shared_ptr<OTAController> otaController;
  std::optional<int> otaResendCount;
  std::optional<int> otaResendTimeout;

  bool isWaiting0x50Result() const { return currentCommand == Command::HostCmd_Init_0x50; }
  bool isPrintingMode() const { return printNextDataTimeout.has_value(); }
  /// Whether the request in hand, sent or parked, is `isDeviceHere`.
  bool isCheckingPresence() const;
  /// The send gate stays shut for as long as a Bluetooth start-up seems to be under way.
  void abandonStartUp();
  void clearCmdTempData();
  void clearPresetAmountData();
};

}  // namespace tessaro::navok

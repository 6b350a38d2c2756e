// What the engine for old firmware remembers between frames.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tessaro/navok/engine/old_firmware_engine.h"
#include "tessaro/navok/old_firmware/commands.h"
#include "tessaro/navok/old_firmware/piece_assembly.h"

namespace tessaro::navok::old_firmware {

enum class CommandFormat { unprobed = -1, old = 0, mappingBytes = 1 };

inline constexpr int kDefaultCheckCardTimeout = 120;

/// Data to encrypt or a key to store, which goes to the reader one piece at a time.
struct Upload {
  std::vector<Bytes> payloads;
  /// Of the piece that was sent last, from 1.
  std::size_t pieceNumber = 0;
  Bytes encryptedData{};
  Bytes ksn{};
};

struct ApduBatch {
  /// The first is the one that awaits its answer.
  std::deque<ZoderBatchEntry> entries;
  Value::Map answers{};
};

/// Guarded by the stack's lock.
struct DarEzude0_CmdTempData {
  void clearCmdTempData() {
    currCmdID.reset();
    currCmdData.clear();
    isGettingProductInfo = false;
    numOfApplicationList = 0;
    pieces = {};
  }

  void clearPresetAmountData() {
    presetAmount.reset();
    isRequestSetAmountByDevice = false;
    tempTerminalTime.reset();
  }

  void forgetOnlineRequests() {
    ignoreCmdArray.clear();
    tempOnlineProcessResult.reset();
  }

  // The command that was sent last. It stays current after its answer.
  std::optional<CommandId> currCmdID;
  Bytes currCmdData;
  /// The request for device information only asks whether a reader is there.
  bool isGettingProductInfo = false;
  bool isUsingGetEmvCardNumber = false;
  bool isSendApduWithPkcs7 = false;
  /// Set by a resend, until a transaction is started with its settings.
  bool isDeviceRequireLowOutputFreq = false;
  /// In seconds.
  int tempCheckCardTimeout = kDefaultCheckCardTimeout;

  // The transaction.
  /// As it is sent.
  std::optional<Bytes> presetAmount;
  bool isRequestSetAmountByDevice = false;
  std::optional<Bytes> tempTerminalTime;
  GlobalEmvEnum tempEmvOption = GlobalEmvEnum::emvOption0;
  /// The engine itself answers the requests for the time and for the server's state.
  bool answersTimeAndConnectivity = false;
  int numOfApplicationList = 0;
  /// The online requests that have been passed on. None is passed on twice.
  std::set<CommandId> ignoreCmdArray;
  /// The owner's answer to the latest of them.
  std::optional<Bytes> tempOnlineProcessResult;

  // Long messages, in either direction.
  PieceAssembly pieces;
  /// A key or report, by piece number.
  std::map<int, Bytes> tempCAPKResult;
  Upload upload;
  ApduBatch batch;

  CommandFormat commandFormat = CommandFormat::unprobed;
  std::optional<CommandId> commandAfterProbe;
};

}  // namespace tessaro::navok::old_firmware

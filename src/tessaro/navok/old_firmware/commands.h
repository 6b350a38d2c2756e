// The one-byte commands of old firmware, and what the engine must know about each.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tessaro/navok/transport/messages.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::navok::old_firmware {

/// Most come in pairs: the host sends the even ID and the reader the odd one.
enum class CommandId : std::uint8_t {
  amount = 0x04,
  amountRequest = 0x05,
  applicationChoice = 0x06,
  applicationList = 0x07,
  getDeviceInfo = 0x08,
  deviceInfo = 0x09,
  pin = 0x0A,
  pinRequest = 0x0B,
  connectivity = 0x0C,
  connectivityRequest = 0x0D,
  onlineRequest = 0x0F,
  transactionResult = 0x11,
  onlineResult = 0x12,
  batchData = 0x15,
  transactionLog = 0x17,
  reversalData = 0x19,
  advice = 0x1B,
  referralResult = 0x1C,
  referralRequest = 0x1D,
  displayMessage = 0x21,
  clearDisplay = 0x23,
  finalConfirm = 0x24,
  finalConfirmRequest = 0x25,
  powerOnIcc = 0x26,
  powerOnIccResult = 0x27,
  powerOffIcc = 0x28,
  powerOffIccResult = 0x29,
  getKsn = 0x2A,
  ksnResult = 0x2B,
  getEmvCardData = 0x2C,
  emvCardData = 0x2D,
  powerOnNfc = 0x36,
  powerOnNfcResult = 0x37,
  powerOffNfc = 0x38,
  powerOffNfcResult = 0x39,
  nfcExchange = 0x3A,
  nfcExchangeResult = 0x3B,
  readFelica = 0x3C,
  felicaData = 0x3D,
  fastNfcExchange = 0x3E,
  encryptPin = 0x40,
  encryptedPin = 0x41,
  encryptData = 0x42,
  encryptedData = 0x43,
  verifyId = 0x44,
  verifyIdRequest = 0x45,
  updateSetting = 0x46,
  updateSettingResult = 0x47,
  readSetting = 0x48,
  readSettingResult = 0x49,
  failureMessage = 0x4D,
  powerDown = 0x4E,
  formatProbe = 0x50,
  formatProbeResult = 0x51,
  getCapkList = 0x60,
  capkList = 0x61,
  getCapkDetail = 0x64,
  capkDetail = 0x65,
  findCapk = 0x66,
  capkLocation = 0x67,
  updateCapk = 0x68,
  updateCapkResult = 0x69,
  getReportList = 0x6A,
  reportList = 0x6B,
  getReport = 0x6C,
  report = 0x6D,
  zoderApdu = 0x76,
  zoderApduResult = 0x77,
  apdu = 0x78,
  apduResult = 0x79,
  checkCard = 0x7A,
  checkCardResult = 0x7B,
  cancelCheckCard = 0x7E,
  terminalTime = 0x80,
  terminalTimeRequest = 0x81,
  startEmv = 0x86,
  /// From the reader, the same ID is its answer to `startEmv`.
  startEmvWithData = 0x87,
  financialConfirmation = 0x93,
  authorisationRequest = 0x95,
  financialRequest = 0x97,
  ack = 0xF1,
};

constexpr std::uint8_t byteOf(CommandId id) { return static_cast<std::uint8_t>(id); }

enum Trait : unsigned {
  /// Taken from the reader even while no transaction has started.
  standalone = 1U << 0,
  /// Comes in numbered pieces, which reveal repeats by themselves.
  inPieces = 1U << 1,
  /// Its arrival does not stop the response timer.
  keepsTimer = 1U << 2,
  unacknowledged = 1U << 3,
  /// The application is told if going to the background cuts it short.
  backgroundSensitive = 1U << 4,
};

/// How long a command waits for the reader's acknowledgement, and how often it is then sent again.
struct WaitingRule {
  int resends = 6;
  platform::Duration margin = 900ms;
  bool addsPlayingTime = true;
};

struct CommandInfo {
  CommandId id;
  std::string_view name;
  unsigned traits = 0;
  WaitingRule waiting{};
  /// How long its result may take after the acknowledgement. Without it the engine waits for as long as it takes.
  std::optional<platform::Duration> resultWait{};
};

/// Null for a byte that no command carries.
const CommandInfo* findCommand(CommandId id);
bool hasTrait(CommandId id, Trait trait);

CommandTable GetCmdSetDict();

}  // namespace tessaro::navok::old_firmware

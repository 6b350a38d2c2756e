/*
 * Sends commands and acknowledgements to the reader over audio or Bluetooth. An operation first
 * passes the gate, isAllowToSendCommand, and then calls send, which splits long commands into
 * blocks. Output runs on one worker loop, where the answer timer is started just before a command
 * is played. The current frame stays stored so that a NACK or a timeout can repeat it, while
 * acknowledgements use frames of their own and leave it alone. After output,
 * handleWaitingForResultCmd sets the controller state that the gate tests next time.
 */
#include "tessaro/navok/engine/sender.h"

#include <algorithm>
#include <array>
#include <limits>

#include "tessaro/navok/engine/engine.h"
#include "tessaro/navok/peer_names.h"
#include "tessaro/navok/transport/frames.h"

namespace tessaro::navok {
namespace {

using enum Command;
using enum GlobalEmvEnum;

constexpr int kDefaultTries = 4;
// For commands outside the table below. Their tries come from sendTryLeft, which starts at
// kDefaultTries.
constexpr auto kDefaultWait = 2s;
/// A block's index has four bits.
constexpr std::size_t kMaxBlocks = 16;
constexpr int kSlowOutput = 3000;
constexpr int kFastOutput = 11025;
constexpr int kFastInput = 7350;

struct Patience {
  Command command;
  int tries;
  platform::Duration wait;
};

constexpr std::array kPatience{
    Patience{HostCmd_HostRequestEnableBluetooth_0x8032, 12, 1s},
    Patience{HostCmd_ForceDisconnectBT_0x802A, 2, 300ms},
    Patience{kCmdSet_BluetoothStartUp_0x55, 4, 1s},
    Patience{HostCmd_Init_0x50, 4, 1s},
    Patience{HostCmd_StartEmv_0x8200, 3, 3s},
    Patience{HostCmd_OTA_GenericCmd_0x8300, 4, 6s},
};

// These commands establish the connection, so they may go out while the product is unknown or the
// link uninitialized, and they are not split.
constexpr bool opensSession(Command command) {
  return command == HostCmd_Init_0x50 || command == kCmdSet_BluetoothStartUp_0x55;
}

constexpr bool isValidPrintModeCommand(Command command) {
  return command == HostCmd_StartPrintMode_0x8108 || command == HostCmd_SendPrintData_0x8116;
}

}  // namespace

// Open means that the caller may send now. Parked means that Init was started and the replay is
// kept until the reader is known. The checks run from the link to the product to the controller
// state, so the first obstacle is the one reported.
Sender::Gate Sender::isAllowToSendCommand(Command command, platform::Task replay) {
  auto& state = engine_.state;
  if (engine_.transport().isReleasedAudioResource()) engine_.initAllObject();
  if (!engine_.modes.isPassCommModeChecking_isAllowToSendCommand()) return Gate::refused;

  const bool isStartingUp = state.currentCommand == kCmdSet_BluetoothStartUp_0x55 || state.isAwaitingInitAfterStartUp;
  if (isStartingUp && command != kCmdSet_BluetoothStartUp_0x55 &&
      !engine_.transport().bluetooth().isConnectedBTv2Device()) {
    return refuse(commLinkUninitialized,
                  "ErrorType_CommLinkUninitialized: BTv4 connection process is not yet completed.");
  }

  if (!opensSession(command)) {
    if (state.product.isUnknown()) return park(command, std::move(replay));
    if (engine_.getEmvDeviceControllerState() == ControllerState::commLinkUninitialized) {
      engine_.forceStopOtaController();
      return refuse(commLinkUninitialized, "EmvDeviceErrorType_CommLinkUninitialized");
    }
    // One command is outstanding at a time; the receiver sets the state back to idle once an
    // answer or the last acknowledgement arrives.
    if (engine_.getEmvDeviceControllerState() == ControllerState::waitingForResponse) {
      return refuse(illegalStateException, "EmvDeviceErrorType_IllegalStateException");
    }
  }
  if (state.isPrintingMode() && !isValidPrintModeCommand(command)) {
    return refuse(deviceBusy, "GlobalEmvEnum_ErrorType_DeviceBusy: Printing operation has not yet completed.");
  }

  // A new command displaces a parked one. Init and start-up must not, as they may be running on
  // its behalf, nor may the parked command itself.
  if (!opensSession(command) && !state.product.isParked(command)) state.product.parked.reset();
  engine_.timer.stop();
  // The old engine keeps the transport: the operation may yet be refused, and its transaction must still be heard.
  if (state.product.core() != ApiCore::oldFirmware) engine_.updateClientSetting();
  return Gate::open;
}

Sender::Gate Sender::refuse(GlobalEmvEnum type, std::string_view message) {
  engine_.raiseError(type, message);
  return Gate::refused;
}

// There is one place, so a newer command replaces the one parked before. It is filled before Init
// starts, because the queued output looks there to choose between Init and presence tones.
Sender::Gate Sender::park(Command command, platform::Task replay) {
  engine_.state.product.parked = {command, std::move(replay)};
  return engine_.identification.init0x50() ? Gate::parked : Gate::refused;
}

void Sender::send(Command command, Bytes data) {
  ChannelCommand frame;
  frame.apiCommandID = commandID(command);
  frame.apiCommandData = std::move(data);

  const std::size_t blockSize = engine_.state.product.firmwareMaxReceiveBlockSize;
  Bytes whole = getChannelData_C11(frame);
  // Division rounded up: 1000 bytes in blocks of 256 give (1000 + 255) / 256 = 4 blocks, with 3 as
  // the last index.
  const std::size_t blocks = opensSession(command) ? 1 : (whole.size() + blockSize - 1) / blockSize;
  // Both limits are tested before anything is stored, so a refused command leaves the current one
  // intact. The data length has to fit in 16 bits.
  if (blocks > kMaxBlocks || frame.apiCommandData.size() > std::numeric_limits<std::uint16_t>::max()) {
    return engine_.raiseError(inputValueOutOfRange, kValueOutOfRange);
  }

  // Blocks of an unfinished earlier message must not be joined with those of the coming answer.
  engine_.receiver.forgetBlocks();
  engine_.state.currentCommand = command;
  command_ = command;
  frame_ = std::move(frame);
  frame_.maxBlockIndex = static_cast<int>(blocks) - 1;
  // Left empty for a single block, which makes genericSendBlockCommand ignore a request for any
  // block.
  allBlockData_ = blocks > 1 ? std::move(whole) : Bytes();
  if (blocks > 1) return genericSendBlockCommand(0);
  queueCommand(false);
}

// Serves the first block as well as those the reader acknowledges or asks for. Of 1000 bytes in
// blocks of 256, index 3 starts at 768 and carries 232 bytes; index 4 would start at 1024 and is
// ignored, with the timer untouched.
void Sender::genericSendBlockCommand(int index) {
  const std::size_t blockSize = engine_.state.product.firmwareMaxReceiveBlockSize;
  const std::size_t start = index * blockSize;
  if (start >= allBlockData_.size()) return;
  frame_.currentBlockIndex = index;
  frame_.apiCommandData =
      toBytes(ByteView(allBlockData_).subspan(start, std::min(blockSize, allBlockData_.size() - start)));
  queueCommand(false);
}

// Starting from 4 tries, NACKs alone bring three resends; the fourth lowers the count to 0 and
// sends nothing.
void Sender::resendAfterNack() {
  auto& state = engine_.state;
  // The reader has long since acted on the command before the acknowledgement.
  if (isHostAcknowledgement(*state.currentCommand)) return generateResponseAck(*state.currentCommand);
  // With no try left, the timer that is still running reports.
  if (--state.sendTryLeft < 1) return engine_.updateControllerState(ControllerState::idle);
  queueCommand(true);
}

// Unlike queueCommand, this leaves the timer as it is. The generation is noted when the work is
// queued and compared when it runs.
void Sender::resendAfterTimeout() {
  queue([this, generation = engine_.timer.generation()] {
    // If the answer came meanwhile, playing this would leave the engine waiting with no timer.
    if (generation == engine_.timer.generation()) playCommand(true);
  });
}

// The timer stops now and starts again when the work runs, so time spent in the queue does not
// count against the reader. If 5 and 6 are both queued, 5 finds a newer serial and plays nothing.
void Sender::queueCommand(bool isResend) {
  engine_.timer.stop();
  if (!isResend) engine_.state.sendTryLeft = kDefaultTries;
  queue([this, isResend, serial = ++commandSerial_] {
    if (serial != commandSerial_) return;
    if (engine_.state.product.isParked(HostCmd_IsDeviceHere_Freq_9000and5000)) return playPresenceTones();
    startAnswerTimer();
    playCommand(isResend);
  });
}

void Sender::queue(platform::Task work) {
  engine_.transport().loop(Worker::sendAndDecode).post(engine_.locked(std::move(work)));
}

// Later rules win: the table replaces the defaults, the update's own settings replace the table,
// and a presence check replaces them all. A negative resend count becomes 0, and the update's
// timeout counts only when a resend count is set.
void Sender::startAnswerTimer() {
  const auto& state = engine_.state;
  const auto* listed = std::ranges::find(kPatience, command_, &Patience::command);
  Patience patience = listed != kPatience.end() ? *listed : Patience{command_, state.sendTryLeft, kDefaultWait};
  if (command_ == HostCmd_OTA_GenericCmd_0x8300 && state.otaResendCount) {
    patience.tries = std::max(*state.otaResendCount, 0);
    if (state.otaResendTimeout) patience.wait = std::chrono::seconds(*state.otaResendTimeout);
  }
  if (state.isCheckingPresence()) patience = {command_, kDefaultTries, 450ms};
  engine_.timer.awaitAnswer(patience.wait, patience.tries);
}

// Stands in for the Init frame when a presence check is parked; with 0 tries, the tones get a
// single wait.
void Sender::playPresenceTones() {
  engine_.timer.awaitAnswer(1900ms, 0);
  playing_ = command_;
  engine_.transport().GenerateTone_Frequency(9000, 0.8, 5000, 0.1);
}

void Sender::playCommand(bool isResend) {
  // Set before the frequency is chosen, so this resend is already affected. The flag stays on the
  // product for later commands.
  if (isResend) engine_.state.product.isDeviceRequireLowOutputFreq = true;
  engine_.transport().setOutputFrequency(outputFrequency());
  if (command_ == HostCmd_Init_0x50) return handOverInit();
  frame_.isResend = isResend;
  frame_.isLogChannelCommand = engine_.state.product.isLogChannelCommand;
  handOver(frame_, command_);
}

int Sender::outputFrequency() const {
  const DeviceProduct& product = engine_.state.product;
  if (command_ == HostCmd_Init_0x50) return kSlowOutput;
  if (product.core() == ApiCore::current) return kFastOutput;
  const bool isFastReader = static_cast<int>(engine_.transport().receivedFrequency()) == kFastInput;
  return isFastReader && !product.isDeviceRequireLowOutputFreq ? kFastOutput : kSlowOutput;
}

// Has no command behind it, so playing_ becomes empty and handleWaitingForResultCmd leaves the
// controller state alone.
void Sender::generateChannelAck(ChannelStatus status, int currentBlockIndex, int maxBlockIndex) {
  ChannelCommand frame;
  frame.intChannelStatus = static_cast<std::uint8_t>(status);
  frame.currentBlockIndex = currentBlockIndex;
  frame.maxBlockIndex = maxBlockIndex;
  queue([this, frame] { handOver(frame, std::nullopt); });
}

void Sender::generateResponseAck(Command acknowledgement) {
  ChannelCommand frame;
  frame.apiCommandID = commandID(acknowledgement);
  queue([this, frame, acknowledgement] { handOver(frame, acknowledgement); });
}

void Sender::handOver(ChannelCommand frame, std::optional<Command> meaning) {
  Transport& transport = engine_.transport();
  BluetoothWriteOptions options;
  playing_ = meaning;
  switch (engine_.modes.getCurrentCommMode()) {
    case CommunicationMode::audio:
      frame.isAudioCommand = true;
      return transport.GenerateAudioCommand(frame);
    case CommunicationMode::btV2:
      return transport.bluetooth().sendBTv2Data(frame, options);
    case CommunicationMode::btV4:
      // Bulk data for updates and printing is written without a response, other commands with one.
      // Acknowledgements keep the default options.
      if (meaning && !isHostAcknowledgement(*meaning)) {
        options.isWithResponse = meaning != HostCmd_OTA_GenericCmd_0x8300 && meaning != HostCmd_SendPrintData_0x8116;
      }
      return transport.bluetooth().sendBTv4Data(frame, options);
    case CommunicationMode::unknown:
      return;
  }
}

/// Init goes in the one-byte format, which readers of every firmware understand, and is never marked as a resend.
void Sender::handOverInit() {
  Transport& transport = engine_.transport();
  const Bytes data = frame_.apiCommandData;
  playing_ = HostCmd_Init_0x50;
  switch (engine_.modes.getCurrentCommMode()) {
    case CommunicationMode::audio:
      return transport.GenerateCommand(kInitCommand, false, data);
    case CommunicationMode::btV2:
      return transport.bluetooth().sendBTv2Data_OldCmdFormat(kInitCommand, false, data, {});
    case CommunicationMode::btV4:
      return transport.bluetooth().sendBTv4Data(kInitCommand, false, data);
    case CommunicationMode::unknown:
      return;
  }
}

// Acknowledgements and Init leave the controller idle, so they do not block the next command.
// Other commands make it wait, or print, and the gate then refuses what does not fit. With old
// firmware the state is not changed here.
void Sender::handleWaitingForResultCmd() {
  if (!playing_) return;
  engine_.state.commandHistory.insert(*playing_);
  if (isHostAcknowledgement(*playing_) || playing_ == HostCmd_Init_0x50) {
    return engine_.updateControllerState(ControllerState::idle);
  }
  if (engine_.state.product.core() == ApiCore::oldFirmware) return;
  const bool startsPrinting = playing_ == HostCmd_StartPrintMode_0x8108;
  engine_.updateControllerState(startsPrinting ? ControllerState::printing : ControllerState::waitingForResponse);
}

}  // namespace tessaro::navok

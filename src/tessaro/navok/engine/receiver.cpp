/*
 * Turns what arrives from the reader into whole API messages for the response decoder. Swiper,
 * start-up and old-firmware answers go to identification; channel frames are sorted into NACKs,
 * ACKs, single blocks and complete messages, and blocks are acknowledged and then joined by index.
 * A complete message has its status, battery bits, length and CRC checked, in that order, before
 * it is decoded. The block counters carry over from one frame to the next, so forgetBlocks has to
 * run before a new exchange, as Sender::send does.
 */
#include "tessaro/navok/engine/receiver.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tessaro/core/checksum.h"
#include "tessaro/core/encoding.h"
#include "tessaro/navok/engine/engine.h"
#include "tessaro/navok/engine/tags.h"

namespace tessaro::navok {
namespace {

using enum Command;
using enum GlobalEmvEnum;

constexpr int kMaxNacksInARow = 5;
/// ID, status and length come before an API frame's data, and a CRC after it.
constexpr std::size_t kApiHeaderSize = 5;

struct DataNotice {
  tag::Tag firstTag;
  CallbackName name;
};

// The tags are compared, as upper-case hexadecimal text, with the two bytes that open a message's
// data.
constexpr std::array kDataNotices{
    DataNotice{tag::kOnlineData, CallbackName::onOnlineProcessDataDetected},
    DataNotice{tag::kBatchData, CallbackName::onBatchDataDetected},
    DataNotice{tag::kReversalData, CallbackName::onReversalDataDetected},
};

enum class ApiStatus {
  normal = 0x0,
  invalidSession = 0xA,
  busy = 0xB,
  valueNotSupported = 0xC,
  commandNotSupported = 0xD,
  alsoNormal = 0xF
};

// The high byte comes first, so 02 48 matches 0x0248. A frame of fewer than two bytes yields
// nothing and matches no command.
bool startsWithID(ByteView apiFrame, Command command) {
  return ByteReader(apiFrame).u16be() == static_cast<std::uint16_t>(command);
}

/// A later block of a long message may begin with the same two bytes.
bool isPowerOffNotice(const ChannelFrame& frame) {
  return frame.currentBlockIndex == 0 && startsWithID(frame.channelData, DeviceResult_PowerOff_0x0010);
}

}  // namespace

void Receiver::onDataReceived(const ReceivedData& data) {
  // Sender::resendAfterNack dereferences currentCommand without a test, so input has to stop here
  // while no command is set.
  if (!engine_.state.currentCommand) return;
  if (std::holds_alternative<SwiperCommand>(data)) return engine_.identification.onSwiperAnswer();
  if (std::holds_alternative<BluetoothStartUpResponse>(data)) return engine_.identification.onStartUpAnswer();
  if (const auto* old = std::get_if<OldFirmwareFrame>(&data))
    return engine_.identification.onOldFirmwareFrame(old->oldCommandData);

  const auto* frame = std::get_if<ChannelFrame>(&data);
  if (frame && isPowerOffNotice(*frame)) return;
  if (engine_.state.currentCommand == kCmdSet_BluetoothStartUp_0x55) {
    engine_.updateControllerState(ControllerState::commLinkUninitialized);
  }
  if (const auto* error = std::get_if<ChannelValidationError>(&data)) return onChannelError(*error);
  if (!frame) return;

  // An empty frame speaks for the channel alone: a non-zero status makes it a NACK, zero an ACK.
  // Anything that gets past this line ends the row of NACKs.
  if (frame->channelData.empty() && frame->channelStatus != 0) return onNack(*frame);
  continuousNackCounter_ = 0;
  if (frame->channelData.empty()) return onAck(*frame);
  if (frame->maxBlockIndex > 0) return onBlock(*frame);
  onApiFrame(frame->channelData, frame->isResend);
}

// With blocks 0 and 1 of 0 to 3 received, nextBlockIndex_ is 2 and the NACK names 1. With none
// received, the clamp turns -1 into 0.
void Receiver::askForBlockAgain() {
  // Readers expect this NACK to name the last block that arrived, not the missing one.
  engine_.sender.generateChannelAck(ChannelStatus::blockWanted, std::clamp(nextBlockIndex_ - 1, 0, maxBlockIndex_),
                                    maxBlockIndex_);
}

void Receiver::forgetBlocks() {
  blocks_.clear();
  nextBlockIndex_ = 0;
}

void Receiver::onChannelError(ChannelValidationError error) {
  // An unknown reader may not understand a NACK; the timer sends Init again.
  if (engine_.state.isWaiting0x50Result()) return;
  // The resend that this NACK asks for may equal the last good frame. With that frame forgotten,
  // it is decoded and not dropped as a repeat.
  previousApiFrame_.clear();
  const bool isCrcError = error == ChannelValidationError::crc;
  engine_.sender.generateChannelAck(isCrcError ? ChannelStatus::crcError : ChannelStatus::formatError, 0, 0);
}

void Receiver::onAck(const ChannelFrame& frame) {
  if (frame.currentBlockIndex < frame.maxBlockIndex)
    return engine_.sender.genericSendBlockCommand(frame.currentBlockIndex + 1);
  // Init is never acknowledged in this way, and its parked request must not be left without a timer.
  if (engine_.state.isWaiting0x50Result()) return;
  // The last block is acknowledged, so the wait that the send began is over and the gate may let
  // another command through.
  engine_.timer.stop();
  engine_.updateControllerState(ControllerState::idle);
}

// The first four NACKs in a row are answered with a resend; the fifth gives up, resets the engine
// and reports. A reader that wants a block names it in currentBlockIndex, and other statuses
// repeat the command.
void Receiver::onNack(const ChannelFrame& frame) {
  if (++continuousNackCounter_ == kMaxNacksInARow) {
    continuousNackCounter_ = 0;
    engine_.ResetTimerAndResetTempData();
    return engine_.raiseError(commError, "EmvDeviceErrorType_CommError - DeviceNoRespond (ERROR N5)");
  }
  if (frame.channelStatus == static_cast<int>(ChannelStatus::blockWanted)) {
    return engine_.sender.genericSendBlockCommand(frame.currentBlockIndex);
  }
  engine_.sender.resendAfterNack();
}

void Receiver::onBlock(const ChannelFrame& frame) {
  const int index = frame.currentBlockIndex;
  maxBlockIndex_ = frame.maxBlockIndex;
  if (index > nextBlockIndex_) {
    engine_.timer.restartWait();
    return engine_.sender.generateChannelAck(ChannelStatus::blockWanted, nextBlockIndex_, maxBlockIndex_);
  }

  blocks_[index] = frame.channelData;
  engine_.sender.generateChannelAck(ChannelStatus::accepted, index, maxBlockIndex_);
  // A block below the expected index was received before. It is acknowledged again, but must not
  // advance the count, or a later block would be skipped.
  if (index < nextBlockIndex_) return engine_.timer.restartWait();

  ++nextBlockIndex_;
  if (index != maxBlockIndex_) {
    if (index == 0) announceLargeData(frame.channelData);
    return engine_.timer.awaitNextBlock();
  }
  // The map is ordered by index, so walking it joins the blocks in sequence. The joined bytes then
  // take the same path as a message that came in one frame.
  Bytes apiFrame;
  for (const auto& [position, block] : blocks_) {
    if (position <= index) append(apiFrame, block);
  }
  forgetBlocks();
  onApiFrame(apiFrame, frame.isResend);
}

void Receiver::onApiFrame(const Bytes& apiFrame, bool isResend) {
  if (apiFrame.size() <= kApiHeaderSize) return onUnusableFrame("ApiCmdValidationError_Length");
  // The exchange runs whether or not the frame is a resend, so the next frame has this one to be
  // compared with. Equal content without the resend mark counts as a new message.
  const bool isRepeat = std::exchange(previousApiFrame_, apiFrame) == apiFrame && isResend;

  ByteReader reader(apiFrame);
  const std::uint16_t id = *reader.u16be();
  const std::uint8_t statusByte = *reader.u8();
  if (!checkApiStatus(id, statusByte) || !checkBattery(statusByte)) return onUnusableFrame();
  // After the declared data exactly one byte, the CRC, must remain: with 3 bytes of data the frame
  // is 5 + 3 + 1 = 9 long. A length that is too large or too small fails here.
  const auto data = reader.bytes(*reader.u16be());
  if (!data || reader.remaining() != 1) return onUnusableFrame("ApiCmdValidationError_Length");
  if (reader.u8() != crc8(ByteView(apiFrame).first(apiFrame.size() - 1)))
    return onUnusableFrame("ApiCmdValidationError_Crc");

  engine_.updateControllerState(ControllerState::idle);
  announceLargeData(apiFrame);
  engine_.decoder.decodeTlvCommandFormat(id, *data, isRepeat);
}

// The low four bits hold the status. Values outside the enumeration, such as 0x1, leave the switch
// and are refused; while the product is unknown no error is raised for them, as onUnusableFrame
// hands the case to identification.
bool Receiver::checkApiStatus(std::uint16_t id, std::uint8_t statusByte) {
  // A reader that is told to drop its Bluetooth link has done enough by answering at all.
  const bool isDisconnecting = id == static_cast<std::uint16_t>(DeviceResult_ForceDisconnectBT_0x002B);
  switch (static_cast<ApiStatus>(statusByte & 0x0F)) {
    case ApiStatus::normal:
    case ApiStatus::alsoNormal:
      return true;
    case ApiStatus::invalidSession:
      engine_.raiseError(commError, "ErrorType_CommError: Invalid session.");
      return false;
    case ApiStatus::busy:
      if (!isDisconnecting) engine_.later(0s, [this] { engine_.raiseError(deviceBusy, "ErrorType_DeviceBusy"); });
      return isDisconnecting;
    case ApiStatus::valueNotSupported:
      engine_.raiseError(invalidInput, "ErrorType_InvalidInput: Data value not support");
      return false;
    case ApiStatus::commandNotSupported:
      if (!isDisconnecting)
        engine_.raiseError(commandNotAvailable, "ErrorType_CommandNotAvailable: Command not available.");
      return isDisconnecting;
  }
  if (!engine_.state.product.isUnknown()) {
    engine_.raiseError(invalidInput, "ErrorType_InvalidInput: Unknown Status 01. Please update API.");
  }
  return false;
}

// The top two bits hold the battery state: 0x40 gives 1, a warning after which the frame is still
// read, and 0x80 gives 2, a warning that also drops the frame. 0 and 3 raise nothing.
bool Receiver::checkBattery(std::uint8_t statusByte) {
  constexpr int kLow = 0b01;
  constexpr int kCriticallyLow = 0b10;
  const int battery = statusByte >> 6;
  if (battery == kLow || battery == kCriticallyLow) {
    engine_.raise(
        {.name = CallbackName::onBatteryLow, .enumValue1 = battery == kLow ? batteryLow : batteryCriticallyLow});
  }
  return battery != kCriticallyLow;
}

// Without a text, the status or battery check has dealt with reporting, and no second error is
// raised. For an unknown product identification decides what comes next.
void Receiver::onUnusableFrame(std::string_view validationError) {
  engine_.timer.stop();
  if (engine_.state.product.isUnknown()) return engine_.identification.onUnusableAnswer();
  engine_.updateControllerState(ControllerState::idle);
  if (!validationError.empty())
    engine_.raiseError(commError, fmt::format("EmvDeviceErrorType_CommError - {}", validationError));
}

void Receiver::announceLargeData(ByteView firstBlock) {
  const auto firstTag = slice(firstBlock, kApiHeaderSize, 2);
  if (!firstTag || !startsWithID(firstBlock, DeviceCmd_LargeEmvData_0x0248)) return;
  const auto* notice = std::ranges::find(kDataNotices, toHexUpper(*firstTag), &DataNotice::firstTag);
  // A message in blocks gets here twice, with block 0 and again when joined. The insertion
  // succeeds once per name, so the application is notified a single time while the set keeps it.
  if (notice != kDataNotices.end() && engine_.state.announcedData.insert(notice->name).second) {
    engine_.raise({.name = notice->name});
  }
}

}  // namespace tessaro::navok

/*
 * Acts on each valid reader message and turns it into events for the application. A message is
 * acknowledged first, then tested for being a repeat, then dispatched, and the resulting events
 * are raised after a short delay. Outcomes of card work wait in a queue of their own, so that a
 * reset can deliver them early; other events use the engine's delayed calls. Several handlers keep
 * progress in the engine's state (log records, batch answers, print pieces) and return no event
 * until the sequence is complete.
 */
#include "tessaro/navok/engine/response_decoder.h"

#include "tessaro/navok/engine/callback_table.h"
#include "tessaro/navok/engine/engine.h"
#include "tessaro/navok/engine/operation.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/engine/tags.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::navok {
namespace {

using enum CallbackName;
using enum Command;
using enum GlobalEmvEnum;

/// Lets the host's acknowledgement finish playing before the application's answer replaces it.
constexpr auto kCallbackDelay = 120ms;
// Added to the card timeout, so the host gives up later than the time set for the check: a timeout
// of 15 s makes a wait of 16.5 s.
constexpr auto kCardWaitMargin = 1500ms;
constexpr auto kNextLogRecordWait = 5s;

/// What the reader hands over once: the end of its work with a card, and the records of a transaction.
bool isOutcome(CallbackName name) {
  // The names listed beside the final results carry transaction records, which would be lost if
  // their delayed call were cancelled.
  return callbackRow(name).kind == CallbackKind::finalResult || name == onReturnBatchData ||
         name == onReturnReversalData;
}

// For these two messages an input error is left in the items, and the message goes through
// dispatch like a successful one.
constexpr bool reportsInputErrorInResult(Command message) {
  return message == DeviceResult_EncryptPin_0x0237 || message == DeviceResult_EncryptData_0x0112;
}

}  // namespace

void ResponseDecoder::decodeTlvCommandFormat(std::uint16_t id, ByteView data, bool isRepeat) {
  auto& state = engine_.state;
  const std::optional<Command> message = getCommandByCommandID(id);
  state.receivedInvalidCommandCounter = 0;
  // An id without a known command also differs from Init, so while the product is unknown it goes
  // to identification and not to the error below.
  if (state.product.isUnknown() && message != DeviceResult_Init_0x5001)
    return engine_.identification.onUnexpectedAnswer();
  if (!message) {
    engine_.ResetTimerAndResetTempData();
    return engine_.raiseError(commError, "EmvDeviceErrorType_CommError: Command not available, please update API.");
  }

  const bool isAwaitingInit = state.isWaiting0x50Result();
  const auto acknowledgement = isAwaitingInit ? std::nullopt : automaticAcknowledgement(*message);
  // Sent before the repeat test, because a reader that repeats itself may have missed the first
  // acknowledgement. Awaiting Init, nothing is acknowledged.
  if (acknowledgement) engine_.sender.generateResponseAck(*acknowledgement);

  // A damaged frame in between hides a repeat from the receiver, and this one would have a card authorised twice.
  const bool isLargeDataAgain = message == DeviceCmd_LargeEmvData_0x0248 && state.lastLargeEmvData == toBytes(data);
  // Every answer to Init is the same, so there the frame before says nothing.
  if ((isRepeat || isLargeDataAgain) && !isAwaitingInit) return engine_.timer.resumeAwaitingAnswer();

  engine_.timer.stop();
  // From here a NACK concerns the acknowledgement, and resendAfterNack uses currentCommand to
  // tell. This must precede dispatch, which may send a command and set currentCommand itself.
  if (acknowledgement) state.currentCommand = acknowledgement;
  const TlvDict items = convertTlvDataToDict(data);
  // An input error replaces dispatch altogether: the message changes no further state and yields
  // the one error event.
  const auto inputError = reportsInputErrorInResult(*message) ? std::nullopt : decodeInputError(items);
  const Callbacks events =
      inputError ? Callbacks{errorCallback(invalidInput, *inputError)} : dispatch(*message, data, items);
  for (const Callback& event : events) raiseLater(event);
}

void ResponseDecoder::raiseLater(Callback callback) {
  if (!isOutcome(callback.name)) return engine_.later(kCallbackDelay, [this, callback] { engine_.raise(callback); });
  // Not the engine's own delayed call, so that an audio interruption leaves it alone.
  const std::uint64_t serial = ++lastSerial_;
  // The queue owns the callback and the delayed call carries just the serial, so whichever of
  // delay and reset comes first takes the callback out.
  waitingOutcomes_.push_back({serial, std::move(callback)});
  platform::RunLoop::current().postAfter(
      kCallbackDelay, engine_.locked([this, serial] { deliverWaitingOutcome(serial); }), {.owner = this, .key = {}});
}

// Serials rise and the oldest is in front. If a reset has delivered 7 and 8, a late call for 7
// finds an empty queue or a higher serial and does nothing.
void ResponseDecoder::deliverWaitingOutcome(std::uint64_t serial) {
  if (waitingOutcomes_.empty() || waitingOutcomes_.front().serial != serial) return;
  Callback callback = std::move(waitingOutcomes_.front().callback);
  // Removed before it is raised, since raising may reset the engine, and deliverWaitingOutcomes
  // would then raise it a second time.
  waitingOutcomes_.pop_front();
  engine_.raise(std::move(callback));
}

void ResponseDecoder::deliverWaitingOutcomes() {
  // Raising one may reset the engine again, which then finds nothing left here.
  std::deque<WaitingOutcome> waiting = std::exchange(waitingOutcomes_, {});
  // The delayed calls were posted with this object as owner, so one call cancels them all.
  platform::RunLoop::current().cancel(this);
  for (WaitingOutcome& outcome : waiting) engine_.raise(std::move(outcome.callback));
}

Callbacks ResponseDecoder::dispatch(Command message, ByteView data, const TlvDict& items) {
  auto& state = engine_.state;
  // decodeTlvCommandFormat has turned such messages away for an unknown product; this also covers
  // a known one that is being sent Init again.
  if (message != DeviceResult_Init_0x5001 && state.isWaiting0x50Result()) {
    engine_.identification.onUnexpectedAnswer();
    return {};
  }
  switch (message) {
    case DeviceResult_Init_0x5001:
      engine_.identification.onInitResult(items);
      return {};
    case DeviceResult_GetDeviceInfo_0x0001:
      return onDeviceInfo(items);
    // Switching on and switching off are answered by the same message, so the flag in the state
    // decides which event it becomes.
    case DeviceAck_HostRequestEnableBluetooth_0x0033:
      return {{.name = state.isEnableBluetoothByAudio ? onReturnEnableBluetoothByAudioResult
                                                      : onReturnDisableBluetoothByAudioResult,
               .boolStatus1 = isSuccess(items, true)}};
    case DeviceResult_OTA_GenericCmd_0x0301:
      engine_.sendToOtaController({{"otaDict_EmvDevice", items.toMap()}});
      return {};

    case DeviceAck_EnableCheckCardModeAck_0x0101:
      onCardCheckStarted(items);
      return {};
    case DeviceResult_ReturnCheckCardResult_0x0102:
      return onCardCheckResult(items);
    case DeviceResult_GetEmvCardData_0x0230:
      return {onEmvCardData(items)};
    case DeviceResult_GetEmvTransactionLog_0x027A:
      return onLogRecord(onReturnEmvTransactionLog, items);
    case DeviceResult_GetEmvLoadLog_0x027E:
      return onLogRecord(onReturnEmvLoadLog, items);
    case DeviceResult_zoderExchangeApdu_0x0235:
      return onZoderAnswer(items);

    case DeviceCmd_RequestSetAmount_0x0240:
      state.isRequestSetAmountByDevice = true;
      return {{.name = onRequestSetAmount}};
    case DeviceAck_SetAmount_0x0207:
      state.isRequestSetAmountByDevice = false;
      return {};
    case DeviceCmd_RequestSelectApplication_0x020A: {
      const auto names = decodeApplicationNames(items);
      state.numOfApplicationList = static_cast<int>(names.size());
      return {{.name = onRequestSelectApplication, .arrayData1 = names}};
    }
    case DeviceCmd_RequestPinEntry_0x0212:
    case DeviceAck_StartPinEntry_0x0105:
      return {onPinRequest(items)};
    case DeviceCmd_LargeEmvData_0x0248:
      // Kept for the comparison in decodeTlvCommandFormat, which recognises the same data arriving
      // again without the receiver noticing.
      state.lastLargeEmvData = toBytes(data);
      [[fallthrough]];
    case DeviceCmd_ReturnTransactionResult_0x0226:
      // The reset comes before this message's events are queued, so it cannot touch them.
      endTransactionIfLast(items);
      return decodeAnswer(message, data);

    case DeviceCmd_DeviceRequestPrintData_0x010A:
      return onPrintDataRequest(items);
    case DeviceCmd_PrintDataEnd_0x0118:
      state.printNextDataTimeout.reset();
      return decodeAnswer(message, data);
    default:
      return decodeAnswer(message, data);
  }
}

// Tag values are hexadecimal text; a missing tag differs from "01" too and leaves the transaction
// open.
void ResponseDecoder::endTransactionIfLast(const TlvDict& items) {
  if (items.find(tag::kLastOfTransaction) != "01") return;
  engine_.ResetTimerAndResetTempData_WithoutCancelPerformSelector();
  engine_.state.clearPresetAmountData();
}

// The purpose is used up by the first answer. A further one that nobody asked for falls to none
// and gives an event without data.
Callbacks ResponseDecoder::onDeviceInfo(const TlvDict& items) {
  switch (std::exchange(engine_.state.getDeviceInfoType, DeviceInfoPurpose::none)) {
    case DeviceInfoPurpose::isDeviceHere:
      return {{.name = onReturnDeviceHere, .boolStatus1 = true}};
    case DeviceInfoPurpose::getDeviceInfo:
      return {{.name = onReturnDeviceInfo, .dictData = decodeDeviceInfo(items)}};
    case DeviceInfoPurpose::firmwareUpdate:
      engine_.sendToOtaController({{"deviceInfoDict", decodeDeviceInfo(items)}});
      return {};
    case DeviceInfoPurpose::none:
      break;
  }
  return {{.name = onReturnDeviceInfo}};
}

// The reader has accepted the check, and the wait is now for a card. The timer starts afresh with
// 0 tries, and the event goes out without the usual delay.
void ResponseDecoder::onCardCheckStarted(const TlvDict& items) {
  const GlobalEmvEnum mode = decodeCheckCardMode(items);
  const Callback waiting{.name = onWaitingForCard, .enumValue1 = mode == missing ? modeSwipeOrInsert : mode};
  engine_.timer.awaitAnswer(std::chrono::seconds(engine_.state.checkCardTimeout) + kCardWaitMargin, 0);
  engine_.later(0s, [this, waiting] { engine_.raise(waiting); });
}

// A result without a track packet is decoded from its items alone.
Callbacks ResponseDecoder::onCardCheckResult(const TlvDict& items) {
  endTransactionIfLast(items);
  const auto packet = items.find(tag::kTrackPacket);
  return decodeCheckCardResult(
      items, packet ? engine_.transport().decodeTrackDataPacketFormat(hexStringToBytes(*packet)) : std::nullopt);
}

Callback ResponseDecoder::onEmvCardData(const TlvDict& items) const {
  const std::string tlv = items.find(tag::kEmvCardData).value_or("");
  if (engine_.state.isGetEmvCardNumber) return {.name = onReturnEmvCardNumber, .stringData1 = maskedCardNumberOf(tlv)};
  return {.name = onReturnEmvCardDataResult, .stringData1 = tlv};
}

// Each record is stored and allows another five seconds for the next. An empty or absent record
// ends the log: after three records, the fourth message raises one event with all three.
Callbacks ResponseDecoder::onLogRecord(CallbackName result, const TlvDict& items) {
  const std::string record = items.find(tag::kLogRecord).value_or("");
  if (record.empty()) return {{.name = result, .arrayData1 = engine_.state.logRecords}};
  engine_.state.logRecords.push_back(record);
  engine_.timer.awaitAnswer(kNextLogRecordWait, 0);
  return {};
}

// Codes other than "00" and "01", and a missing tag, keep the product's default source.
Callback ResponseDecoder::onPinRequest(const TlvDict& items) const {
  const auto code = items.find(tag::kPinKeySource);
  Callback request{.name = onRequestPinEntry, .enumValue1 = engine_.state.product.defaultPinEntryKeySource()};
  if (code == "00") request.enumValue1 = pinKeySource00;
  if (code == "01") request.enumValue1 = pinKeySource01;
  return request;
}

// A key marks the answer as part of a batch; without one it belongs to a single exchange and is
// reported at once. With three entries, the first two answers each send the next entry, and the
// third raises one event with all answers and empties the collection.
Callbacks ResponseDecoder::onZoderAnswer(const TlvDict& items) {
  ZoderBatch& batch = engine_.state.batch;
  const std::string answer = items.find(tag::kZoderResponseApdu).value_or("");
  // Taken out at once, so that a later answer cannot be filed under a key already served.
  const auto key = std::exchange(batch.currKeyOfSentBatch, std::nullopt);
  if (!key) return {{.name = onReturnZoderExchangeApduResult, .stringData1 = answer}};
  batch.answers[*key] = answer;
  if (batch.unsent.empty())
    return {{.name = onReturnZoderBatchExchangeApduResult, .dictData = std::exchange(batch.answers, {})}};
  engine_.sender.send(HostCmd_zoderExchangeApdu_0x8234, takeNextZoderEntry(batch));
  return {};
}

// Index 0 asks the application for the data, and higher ones are served from the stored pieces.
// With three pieces, 1 and 2 are sent and 3 is an error.
Callbacks ResponseDecoder::onPrintDataRequest(const TlvDict& items) {
  auto& pieces = engine_.state.printPieces;
  // Unsigned, so a negative number becomes a huge index and ends in the error branch below.
  const auto index = static_cast<std::uint32_t>(hexStringToInt(items.find(tag::kPrintPieceIndex).value_or("")));
  if (index == 0) {
    const bool isReprint = items.find(tag::kReprint) == "01";
    // The stored pieces are dropped for a reprint, so later indexes are not served from the
    // earlier data.
    if (isReprint) pieces.clear();
    const int receipt = hexStringToInt(items.find(tag::kReceiptIndex).value_or(""));
    return {{.name = onRequestPrintData, .boolStatus1 = isReprint, .intValue1 = receipt}};
  }
  if (index < pieces.size()) {
    perform(engine_, printPieceOperation(pieces, index));
  } else {
    engine_.raiseError(commError, "GlobalEmvEnum_ErrorType_CommError: 010A index error");
  }
  return {};
}

}  // namespace tessaro::navok

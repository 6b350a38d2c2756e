/*
 * Filters each frame that comes from the reader and turns it into a report, a follow-up command or
 * a reset. A frame is acknowledged first if it needs it, then checked against the transport's
 * command history, which tells repeats and frames outside a transaction apart from the rest. An
 * acknowledgement moves the pending command on; other frames go to a handler by ID, long messages
 * once their pieces are joined. Reports that follow a pause wait in the agenda, and results handed
 * over once are also kept here, so that a reset can still make their reports.
 */
#include "tessaro/navok/old_firmware/decoder.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/old_firmware/session.h"

namespace tessaro::navok::old_firmware {
namespace {

using enum CommandId;

// The second byte of an acknowledgement's payload; the first is the ID of the command it answers.
// A byte without an enumerator here ends the exchange with an error.
enum class AckStatus : std::uint8_t {
  accepted = 0x00,
  checksumError = 0xF0,
  refused = 0xF1,
  ignoredF2 = 0xF2,
  ignoredF3 = 0xF3,
  ignoredF4 = 0xF4,
  acceptedOnLowBattery = 0xF5,
  batteryEmpty = 0xF6,
};

// Runs from the acceptance of a card check to the report that the reader waits for a card. A
// cancellation in between withdraws that report.
constexpr auto kWaitingForCardDelay = 200ms;
/// The reader's own time-out for a card comes first.
constexpr auto kCardWaitMargin = 10s;
// Counted anew from each piece, so it limits the gap between two pieces and not the whole message.
constexpr auto kPieceWait = 4s;
/// In the newer command format, a frame that starts with more than this asks to be acknowledged.
constexpr std::uint8_t kLastUnacknowledgedStart = 0x0F;

}  // namespace

// An unknown ID is neither acknowledged nor remembered. For the rest the order matters:
// acknowledge, compare with the history, then drop or handle.
void Decoder::DarEzude0DecodeCommandData(const Frame& frame) {
  if (!findCommand(frame.id)) return onUnknownFrame();
  if (frame.id != powerDown) session_.watchBackground();
  // Even a frame that is then dropped, or the reader would go on repeating it.
  frameAcknowledgement_ = needsAcknowledgement(frame) ? session_.sender.acknowledge(frame.id) : 0;

  // Must come before `previous_` is overwritten, because the comparison reads the frame before
  // this one.
  const bool isRepeat = isReceivedDuplicatedCmd(frame);
  previous_ = frame;
  // Tested before the repeat, so a stray frame ends the pending command even when it is a repeat.
  if (isStray(frame.id)) return onStrayFrame();
  if (isRepeat) return;
  // Leaves before the timer is stopped below, since some statuses need the timer to go on and
  // resend.
  if (frame.id == ack) return onAcknowledgement(frame.payload);
  if (!hasTrait(frame.id, keepsTimer)) session_.sender.stopTimerInAllThread();
  dispatch(frame);
}

// In the mapping-bytes format the first payload byte decides: 0x10 asks for an acknowledgement,
// 0x0F does not, and neither does an empty payload. In other formats the traits of the ID and a
// pending fast NFC exchange are the only exceptions.
bool Decoder::needsAcknowledgement(const Frame& frame) const {
  if (hasTrait(frame.id, unacknowledged) || session_.state.currCmdID == fastNfcExchange) return false;
  if (session_.state.commandFormat != CommandFormat::mappingBytes) return true;
  return !frame.payload.empty() && frame.payload.front() > kLastUnacknowledgedStart;
}

// A transaction counts as started once the history holds a start command with an acknowledgement
// as the very next entry. The pair may stand anywhere in the history.
bool Decoder::isAlreadyStartEMV() const {
  const auto history = session_.transport().commandHistory();
  const auto isAcknowledgedStart = [](const CommandHistoryEntry& first, const CommandHistoryEntry& second) {
    return (first.cCmdID == byteOf(startEmv) || first.cCmdID == byteOf(startEmvWithData)) &&
           second.cCmdID == byteOf(ack);
  };
  return std::ranges::adjacent_find(history, isAcknowledgedStart) != history.end();
}

// Frames that are not standalone make sense only within a transaction, so without an acknowledged
// start they are stray. Display messages are also expected while card data is being read.
bool Decoder::isStray(CommandId id) const {
  if (hasTrait(id, standalone) || (id == displayMessage && session_.state.currCmdID == getEmvCardData)) return false;
  return !isAlreadyStartEMV();
}

// Display messages and pieces are exempt, because they may rightly share an ID with the frame
// before. Repeated pieces are recognised by the piece assembly instead.
bool Decoder::isReceivedDuplicatedCmd(const Frame& frame) const {
  if (frame.id == displayMessage || hasTrait(frame.id, inPieces)) return false;
  const auto history = session_.transport().commandHistory();
  // Whether the history holds this ID, an acknowledgement and this ID, from that many entries before its end.
  const auto repeatsFrom = [&](std::size_t back) {
    // Keeps the iterator from going before the start of a short history. With at least three
    // entries to go, all three reads below stay inside it.
    if (history.size() < back) return false;
    const auto entry = history.end() - static_cast<std::ptrdiff_t>(back);
    return entry[0].cCmdID == byteOf(frame.id) && entry[1].cCmdID == byteOf(ack) && entry[2].cCmdID == byteOf(frame.id);
  };
  // Matches a history that ends in ID, acknowledgement, ID and one more entry. If it ends with the
  // second ID itself, the next test applies, which also wants both entries received and the
  // payload unchanged.
  if (repeatsFrom(4)) return true;
  // The consecutive pieces of a key list share an ID too, but not their payload.
  return repeatsFrom(3) && history[history.size() - 3].isReceived && history.back().isReceived &&
         previous_.id == frame.id && previous_.payload == frame.payload;
}

/// It may be another kind of reader, so the host identifies it anew.
void Decoder::onUnknownFrame() {
  session_.ResetTimerAndResetTempData();
  // The controller is reset on the main run loop, and the error is reported only after that.
  session_.agenda.post(platform::RunLoop::main(), [this] {
    session_.resetDarEzude0Controller();
    session_.reportError(GlobalEmvEnum::commandNotAvailable,
                         "GlobalEmvEnum_ErrorType_CommandNotAvailable - API do not recognize this command (DarEzude0)");
  });
}

/// A reader that is still busy with an abandoned transaction has not taken the command.
void Decoder::onStrayFrame() {
  // Read before the engine goes idle, so that the choice below rests on the command that was
  // pending when the frame came. Only a card check and a request for device information are sent
  // again.
  const auto command = session_.state.currCmdID;
  session_.sender.stopTimerInAllThread();
  session_.idle();
  if (command == checkCard) session_.requests.checkCard();
  if (command == getDeviceInfo) session_.requests.getDeviceInfo();
}

void Decoder::onAcknowledgement(ByteView payload) {
  // Without both command and status there is nothing to act on, and the timer goes on.
  if (payload.size() < 2) return;
  switch (AckStatus{payload[1]}) {
    // The command was taken all the same, so after the warning it is handled as accepted.
    case AckStatus::acceptedOnLowBattery:
      session_.report(&Delegate::onDarEzude0BatteryLow, GlobalEmvEnum::batteryLow);
      [[fallthrough]];
    case AckStatus::accepted:
      return onAccepted();
    case AckStatus::refused:
      return onRefused(CommandId{payload[0]});
    case AckStatus::batteryEmpty:
      abortExchange();
      return session_.report(&Delegate::onDarEzude0BatteryLow, GlobalEmvEnum::batteryCriticallyLow);
    // The timer goes on, and resends.
    case AckStatus::checksumError:
    case AckStatus::ignoredF2:
    case AckStatus::ignoredF3:
    case AckStatus::ignoredF4:
      return;
  }
  fail(GlobalEmvEnum::commandNotAvailable, "GlobalEmvEnum_ErrorType_CommandNotAvailable - Unknown command status 1");
}

// What acceptance means depends on the pending command: for some it is the whole answer, for
// others the wait for a result begins.
void Decoder::onAccepted() {
  session_.sender.stopTimerInAllThread();
  const auto command = session_.state.currCmdID;
  if (!command) return;
  switch (*command) {
    case getEmvCardData:
      return session_.idle();
    case cancelCheckCard:
      return onCardCheckCancelled(true);
    case updateCapk:
      // A key goes out piece by piece, and each acceptance releases the next piece.
      return session_.requests.sendNextPiece(updateCapk);
    case checkCard:
      // With a card time-out of 30 seconds, the engine's own wait is 40 seconds and starts after
      // the 200 ms pause.
      session_.later(Call::waitingForCard, kWaitingForCardDelay, [this] {
        session_.sender.wait(std::chrono::seconds(session_.state.tempCheckCardTimeout) + kCardWaitMargin);
        session_.report(&Delegate::onDarEzude0WaitingForCard);
      });
      return session_.idle();
    default:
      // The pending command must be in the command table, since its entry is read directly. A
      // command without a result limit gets no new timer.
      if (const auto limit = findCommand(*command)->resultWait) session_.sender.wait(*limit);
  }
}

// The first tests look at the refused ID, the last ones at the pending command. A refused online
// result is ignored and leaves the timer running.
void Decoder::onRefused(CommandId refused) {
  auto& state = session_.state;
  if (refused == onlineResult) return;
  if (refused == startEmvWithData) {
    // A second refusal, of a resend, must not start a second transaction.
    if (state.currCmdID != startEmvWithData) return;
    // Firmware that refuses the start with data gets the plain start instead, with the option
    // saved from the first request.
    session_.idle();
    session_.requests.startEmv(state.tempEmvOption);
    // Set after `startEmv` has returned, so that it stands whatever that call leaves in the state.
    // The reader's requests for the time and the server's state are then answered without the
    // delegate.
    state.answersTimeAndConnectivity = true;
    return;
  }
  // A zero names no command, so it counts as an error only while a command is pending.
  if (byteOf(refused) == 0) {
    if (state.currCmdID) fail(GlobalEmvEnum::commError, "GlobalEmvEnum_ErrorType_CommError - Err00");
    return;
  }
  session_.sender.stopTimerInAllThread();
  // A refused amount ends quietly, without a report. A refused cancellation is reported as failed,
  // and a refused probe is itself an answer: the reader uses the old format.
  if (state.currCmdID == amount) return session_.idle();
  if (state.currCmdID == cancelCheckCard) return onCardCheckCancelled(false);
  if (state.currCmdID == formatProbe) return session_.requests.endProbe(CommandFormat::old);
  fail(GlobalEmvEnum::commandNotAvailable, "GlobalEmvEnum_ErrorType_CommandNotAvailable");
}

// Serves both outcomes: even a refused cancellation withdraws the waiting report and drops the
// preset amount.
void Decoder::onCardCheckCancelled(bool isSuccess) {
  session_.agenda.cancel(Call::waitingForCard);
  session_.state.clearPresetAmountData();
  session_.idle();
  session_.report(&Delegate::onDarEzude0ReturnCancelCheckCardResult, isSuccess);
}

void Decoder::dispatch(const Frame& frame) {
  const ByteView payload = frame.payload;
  if (frame.id == applicationList) return onApplicationPiece(frame);
  if (hasTrait(frame.id, inPieces)) return onPiece(frame);
  switch (frame.id) {
    case powerDown:
      return;
    case formatProbeResult:
      // Raises the format to at least `old` but never lowers one already found, so the order of
      // the enumerators matters.
      return session_.requests.endProbe(std::max(session_.state.commandFormat, CommandFormat::old));
    case startEmvWithData:
      return session_.idle();

    case checkCardResult:
      return onCheckCardResult(frame);
    case amountRequest:
      return onAmountRequest();
    case terminalTimeRequest:
      return onTerminalTimeRequest();
    case connectivityRequest:
      return onConnectivityRequest();
    case pinRequest:
      return deliver(Call::requestPin, kRequestDelay,
                     [this] { session_.report(&Delegate::onDarEzude0RequestPinEntry); });
    case finalConfirmRequest:
      return deliver(Call::requestFinalConfirm, kRequestDelay,
                     [this] { session_.report(&Delegate::onDarEzude0RequestFinalConfirm); });
    case verifyIdRequest:
      return deliver(Call::requestVerifyId, kRequestDelay, [this, tlv = toHexUpper(payload)] {
        session_.report(&Delegate::onDarEzude0RequestVerifyID, tlv);
      });
    case referralRequest:
      session_.idle();
      return session_.report(&Delegate::onDarEzude0RequestReferProcess, replaceAll(toHexUpper(payload), "FF", ""));
    case displayMessage:
      return onDisplayMessage(payload);
    case clearDisplay:
      session_.idle();
      return session_.report(&Delegate::onDarEzude0RequestClearDisplay);
    case transactionResult:
      return onTransactionResult(payload);

    case deviceInfo:
      return onDeviceInfo(payload);
    case ksnResult:
      return onKsns(payload);
    case encryptedPin:
      return onEncryptedPin(payload);
    case encryptedData:
      return onEncryptedData(payload);
    case readSettingResult:
    case updateSettingResult:
    case powerOffIccResult:
      return onStatusAnswer(frame);
    case capkList:
    case capkDetail:
    case reportList:
    case report:
      return onKeyPiece(frame);
    case capkLocation:
      session_.idle();
      return session_.report(&Delegate::onDarEzude0ReturnCAPKLocation, parseCAPKLocation(toHexUpper(payload)));
    case updateCapkResult:
      session_.idle();
      // Success is exactly one zero byte; an empty or longer payload is a failure.
      return session_.report(&Delegate::onDarEzude0ReturnUpdateCAPKResult, frame.payload == Bytes{0x00});

    case powerOnIccResult:
      return onPowerOnIcc(payload);
    case powerOnNfcResult:
      return onPowerOnNfc(payload);
    case powerOffNfcResult:
      session_.idle();
      // Any payload at all means success; its content is not read.
      return session_.report(&Delegate::onDarEzude0ReturnPowerOffNfcResult, !payload.empty());
    case nfcExchangeResult:
      return onNfcExchange(payload);
    case felicaData:
      return onFelicaData(payload);
    case zoderApduResult:
      return onZoderResult(payload);
    default:
      // Reached by an ID that is in the command table but has no handler here.
      return fail(GlobalEmvEnum::commError, "GlobalEmvEnum_ErrorType_CommError: ERCD_ELS");
  }
}

void Decoder::onPiece(const Frame& frame) {
  auto& state = session_.state;
  if (frame.payload.empty()) {
    if (frame.id != emvCardData && frame.id != apduResult) return failOnLength(frame.id);
    // Empty card data or an empty APDU answer is valid. Earlier pieces are discarded first, so
    // that they are not joined to it.
    state.pieces = {};
  }
  switch (state.pieces.add(frame.id, frame.payload)) {
    case PieceAssembly::Outcome::dropped:
      return;
    case PieceAssembly::Outcome::lastPieceAgain:
      // The reader repeats its last piece when it has more to hear about it; only IDs in
      // `ignoreCmdArray` get a reaction, others are dropped.
      if (state.ignoreCmdArray.contains(frame.id)) onOnlineRequestRepeated();
      return;
    case PieceAssembly::Outcome::incomplete:
      return session_.sender.wait(kPieceWait);
    case PieceAssembly::Outcome::complete:
      session_.sender.stopTimerInAllThread();
      return onLongMessage(frame.id, state.pieces.takeJoined());
  }
}

void Decoder::deliver(Call call, Delay delay, platform::Task report) {
  session_.later(call, session_.sender.getDelayByReceivedFrequency(delay), [this, report = std::move(report)] {
    // Idle comes before the report, so that the receiver finds no command pending.
    session_.idle();
    report();
  });
}

// The report is held in `waitingOutcomes_` and scheduled in the agenda. Whichever comes first, the
// end of the pause or a reset, takes the entry out, so the report is made once.
void Decoder::deliverOutcome(Call call, Delay delay, platform::Task report) {
  // A later result of the same kind replaces it, as the agenda replaces a call.
  std::erase_if(waitingOutcomes_, [call](const WaitingOutcome& outcome) { return outcome.call == call; });
  const std::uint64_t serial = ++lastOutcomeSerial_;
  waitingOutcomes_.push_back({call, serial, frameAcknowledgement_, std::move(report)});
  // Captures the serial and not the call, so that it cannot pick up a later outcome of the same
  // kind.
  session_.later(call, session_.sender.getDelayByReceivedFrequency(delay), [this, serial] {
    const auto outcome = std::ranges::find(waitingOutcomes_, serial, &WaitingOutcome::serial);
    if (outcome == waitingOutcomes_.end()) return;
    // Moved out and erased before it runs, because the report may reset the engine and so change
    // the list.
    const platform::Task report = std::move(outcome->report);
    waitingOutcomes_.erase(outcome);
    session_.idle();
    report();
  });
}

void Decoder::deliverWaitingOutcomes() {
  // A report may reset the engine again, which then finds nothing left here.
  for (WaitingOutcome& outcome : std::exchange(waitingOutcomes_, {})) {
    session_.agenda.cancel(outcome.call);
    if (!session_.sender.hasPlayedAcknowledgement(outcome.acknowledgement)) continue;
    session_.idle();
    outcome.report();
  }
}

// Outside a transaction the preset amount is kept for the next one.
void Decoder::abortExchange() {
  // After the reset no result will be heard, which would have cleared the amount.
  if (isAlreadyStartEMV()) session_.state.clearPresetAmountData();
  session_.ResetTimerAndResetTempData();
}

// The reset comes first, so the error is reported from an engine that has already given up the
// exchange.
void Decoder::fail(GlobalEmvEnum type, std::string_view message) {
  abortExchange();
  session_.reportError(type, message);
}

void Decoder::failOnLength(std::string_view detail) {
  abortExchange();
  reportLengthError(detail);
}

// Names the frame by its ID in two hexadecimal digits, so 0x0A appears as "0A".
void Decoder::failOnLength(CommandId id) { failOnLength(fmt::format("{:02X}", byteOf(id))); }

// Reports without a reset, for callers that handle the state of the exchange themselves.
void Decoder::reportLengthError(std::string_view detail) {
  session_.reportError(GlobalEmvEnum::commError,
                       fmt::format("GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch {}", detail));
}

}  // namespace tessaro::navok::old_firmware

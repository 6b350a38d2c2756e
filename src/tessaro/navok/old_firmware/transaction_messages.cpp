// The reader's messages from the card check to the result of a chip transaction.

#include <fmt/format.h>

#include "tessaro/core/encoding.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/old_firmware/answers.h"
#include "tessaro/navok/old_firmware/session.h"

namespace tessaro::navok::old_firmware {
namespace {

using enum GlobalEmvEnum;

constexpr std::string_view kInvalidInput = "GlobalEmvEnum_ErrorType_InvalidInput";
// Each message has its own number for the same fault: 10 in a card check, 14 in a transaction
// result. Both are caught before the general lookup of results.
constexpr std::uint8_t kCheckCardInvalidInput = 10;
constexpr std::uint8_t kTransactionInvalidInput = 14;
/// The resend byte of an answer in the newer command format, whose status this engine cannot read.
constexpr std::uint8_t kNewFormatMark = 0x80;
// Used as the status of such an answer, so that it takes the same path through the lookup; if that
// finds nothing, the error text ends in 2-FF.
constexpr std::uint8_t kUnreadableStatus = 0xFF;
constexpr std::uint8_t kServerIsReachable = 0x00;
constexpr auto kApplicationWait = 2s;
constexpr auto kOnlineResultAgainDelay = 300ms;

}  // namespace

// The wait for a card ends and the controller goes idle for a late result too; only then is a
// result dropped because `checkCard` is no longer current.
void Decoder::onCheckCardResult(const Frame& frame) {
  session_.agenda.cancel(Call::waitingForCard);
  session_.idle();
  if (session_.state.currCmdID != CommandId::checkCard) return;

  ByteReader reader(frame.payload);
  // Without the mark, `u8` takes the status off, so that `rest` below begins with the track data,
  // and an empty payload fails on its length. With the mark nothing is taken, and `rest` is the
  // whole payload.
  const auto status = frame.resendByte == kNewFormatMark ? kUnreadableStatus : reader.u8();
  if (!status) return failOnLength(frame.id);
  if (status == kCheckCardInvalidInput) return fail(invalidInput, kInvalidInput);
  const auto result = checkCardResultOf(*status);
  if (!result) {
    return session_.reportError(
        commandNotAvailable,
        fmt::format("GlobalEmvEnum_ErrorType_CommandNotAvailable - Unknown command status 2-{:02X}", *status));
  }

  // For an inserted card the command stays current and in the history, so leaving the application
  // still allows 10 s. Other results clear both, which shortens the grace to 100 ms.
  if (result != insertedCard) {
    session_.state.currCmdID.reset();
    session_.transport().clearCommandHistory();
  }
  Value::Map card;
  // Track data that cannot be decoded gives an empty map, and the result is still reported; only
  // an `Error` entry makes it a failure.
  if (hasTrackData(*result))
    card = session_.transport().decodeTrackDataPacketFormat(reader.rest()).value_or(Value::Map());
  if (card.contains("Error"))
    return fail(commError, "GlobalEmvEnum_ErrorType_CommError - " + card["Error"].description());

  deliverOutcome(Call::checkCardResult, kCardDelay, [this, result = *result, card = cleanedTrackData(std::move(card))] {
    if (result == noCard) {
      session_.stopSoonIfInBackground();
    } else {
      session_.watchBackground();
    }
    session_.report(&Delegate::onDarEzude0ReturnCheckCardResult, result, card);
  });
}

void Decoder::onAmountRequest() {
  auto& state = session_.state;
  // True just when the owner is asked. With a preset amount the reader is answered at once and the
  // owner hears nothing.
  state.isRequestSetAmountByDevice = !state.presetAmount;
  if (state.presetAmount) return session_.sender.send(CommandId::amount, *state.presetAmount);
  deliver(Call::requestAmount, kRequestDelay, [this] { session_.report(&Delegate::onDarEzude0RequestSetAmount); });
}

void Decoder::onTerminalTimeRequest() {
  auto& state = session_.state;
  if (!state.answersTimeAndConnectivity || !state.tempTerminalTime) {
    return deliver(Call::requestTerminalTime, kRequestDelay,
                   [this] { session_.report(&Delegate::onDarEzude0RequestTerminalTime); });
  }
  session_.idle();
  // The time is taken out as it is used, so a second request finds none and goes to the owner. The
  // check above has made sure that there is one to take.
  session_.requests.perform(CommandId::terminalTime, *std::exchange(state.tempTerminalTime, std::nullopt));
}

void Decoder::onConnectivityRequest() {
  if (!session_.state.answersTimeAndConnectivity) {
    return deliver(Call::requestConnectivity, kRequestDelay,
                   [this] { session_.report(&Delegate::onDarEzude0RequestCheckServerConnectivity); });
  }
  session_.idle();
  session_.requests.perform(CommandId::connectivity, {kServerIsReachable});
}

/// The first piece only opens the list; each further one holds a name.
void Decoder::onApplicationPiece(const Frame& frame) {
  auto& state = session_.state;
  const bool isExpected =
      state.currCmdID == CommandId::getEmvCardData || state.currCmdID == CommandId::applicationChoice;
  if (!isExpected && !isAlreadyStartEMV()) return session_.idle();
  if (frame.payload.size() < 2) return failOnLength("1");

  if (state.pieces.add(frame.id, frame.payload) != PieceAssembly::Outcome::complete) {
    // Also after a piece that was dropped, whose arrival has stopped the timer.
    if (state.pieces.count() > 1) session_.sender.wait(kApplicationWait);
    return;
  }
  const std::vector<Bytes> pieces = state.pieces.takePieces();
  std::vector<std::string> names;
  // `subspan(1)` skips the opening piece: three pieces give two names, and an opening piece alone
  // gives an empty list and a count of 0.
  for (const Bytes& piece : std::span(pieces).subspan(1)) names.push_back(applicationName(piece));
  state.numOfApplicationList = static_cast<int>(names.size());
  deliver(Call::requestApplication, kCardDelay,
          [this, names] { session_.report(&Delegate::onDarEzude0RequestSelectApplication, names); });
}

void Decoder::onLongMessage(CommandId id, ByteView message) {
  const auto pass = [this](void (Delegate::*call)(const std::string&), std::string text) {
    session_.idle();
    session_.report(call, std::move(text));
  };
  switch (id) {
    case CommandId::emvCardData:
      return onEmvCardData(message);
    case CommandId::apduResult:
      return onApduResult(message);
    case CommandId::advice:
      return pass(&Delegate::onDarEzude0RequestAdviceProcess, toHexUpper(message));
    case CommandId::transactionLog:
      return pass(&Delegate::onDarEzude0ReturnTransactionLog, toHexUpper(message));
    case CommandId::reversalData:
      return pass(&Delegate::onDarEzude0ReturnReversalData, validateFormat61(toHexUpper(message)));
    case CommandId::batchData:
    case CommandId::financialConfirmation:
    case CommandId::failureMessage:
      return pass(&Delegate::onDarEzude0ReturnBatchData, validateFormat61(toHexUpper(message)));
    case CommandId::onlineRequest:
    case CommandId::authorisationRequest:
    case CommandId::financialRequest:
      return onOnlineRequest(id, message);
    default:
      return;
  }
}

// Repeats are told by command ID alone, not by content: a second `onlineRequest` is a repeat
// whatever it holds, while a first `authorisationRequest` is still passed on. This lasts until
// `forgetOnlineRequests` empties the set.
void Decoder::onOnlineRequest(CommandId id, ByteView message) {
  auto& state = session_.state;
  // Passing it on again would have the card authorised twice.
  if (!state.ignoreCmdArray.insert(id).second) return onOnlineRequestRepeated();
  // A result left from an earlier request must not answer a repeat of this one.
  state.tempOnlineProcessResult.reset();
  deliver(Call::requestOnline, kCardDelay, [this, tlv = validateFormat61(toHexUpper(message))] {
    session_.report(&Delegate::onDarEzude0RequestOnlineProcess, tlv);
  });
}

void Decoder::onOnlineRequestRepeated() {
  // Until the owner has answered the first request there is nothing to send again.
  if (!session_.state.tempOnlineProcessResult) return;
  // Comes first, so that no older resend or time-out falls into the 300 ms pause.
  session_.sender.stopTimerInAllThread();
  session_.later(Call::sendOnlineResultAgain, kOnlineResultAgainDelay,
                 [this] { session_.requests.sendOnlineProcessResultAgain(); });
}

void Decoder::onDisplayMessage(ByteView payload) {
  session_.idle();
  const auto message = payload.empty() ? std::nullopt : displayMessageOf(payload.front());
  if (message) session_.report(&Delegate::onDarEzude0RequestDisplayText, *message);
}

/// A receipt may follow the result's byte. It is not passed on.
void Decoder::onTransactionResult(ByteView payload) {
  if (payload.empty()) return failOnLength(CommandId::transactionResult);
  const std::uint8_t code = payload.front();
  if (code == kTransactionInvalidInput) return fail(invalidInput, kInvalidInput);
  const auto result = transactionResultOf(code);
  if (!result) {
    return fail(unknownError,
                fmt::format("GlobalEmvEnum_ErrorType_Unknown - Unknown transaction result ({:02X})", code));
  }
  deliverOutcome(Call::transactionResult, kTransactionResultDelay, [this, result = *result] {
    // The order matters: the reset leaves the preset amount, which needs its own call, and it
    // cancels this thread's delayed calls, which could include the background look if that were
    // scheduled before it.
    session_.ResetTimerAndResetTempData();
    session_.state.clearPresetAmountData();
    session_.stopSoonIfInBackground();
    session_.report(&Delegate::onDarEzude0ReturnTransactionResult, result, Value::Map());
  });
}

}  // namespace tessaro::navok::old_firmware

// The operations that start a chip transaction, answer the reader during it, and ask the cardholder for input.

#include <array>

#include "tessaro/core/text.h"
#include "tessaro/navok/engine/emv_device_controller.h"
#include "tessaro/navok/engine/engine.h"
#include "tessaro/navok/engine/operation.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/engine/tlv_writer.h"
#include "tessaro/navok/transport/conversions.h"

namespace tessaro::navok {
namespace {

using enum Command;
using enum GlobalEmvEnum;

// In seconds. Serves the phone number entry and a PIN entry started without data.
constexpr int kKeypadTimeout = 120;

// Pairs a dictionary key with the tag that carries its value to the reader.
struct KeyedTag {
  std::string_view key;
  tag::Tag tag;
};

// The table's order is the order of the items in the start data. A key that the dictionary lacks
// adds no item.
constexpr std::array kPhaseTimeouts{
    KeyedTag{"checkCardTimeout", tag::kCheckCardTimeout},
    KeyedTag{"setAmountTimeout", tag::kSetAmountTimeout},
    KeyedTag{"selectApplicationTimeout", tag::kSelectApplicationTimeout},
    KeyedTag{"finalConfirmTimeout", tag::kFinalConfirmTimeout},
    KeyedTag{"pinEntryTimeout", tag::kPinEntryTimeout},
    KeyedTag{"onlineProcessTimeout", tag::kOnlineProcessTimeout},
};

constexpr std::array kEncryptedTagLists{
    KeyedTag{"encOnlineMessageTags", tag::kEncOnlineMessageTags},
    KeyedTag{"encBatchDataTags", tag::kEncBatchDataTags},
    KeyedTag{"encReversalDataTags", tag::kEncReversalDataTags},
};

// Gives nothing for a value that is not a list, so that the writer leaves the item out. Duplicates
// are dropped before joining: 9F02 and 9F02 become the one text 9F02.
std::optional<std::string> joinedTags(const Value& list) {
  if (!list.list()) return std::nullopt;
  std::vector<std::string> tags;
  for (const Value& entry : *list.list()) tags.push_back(textOf(entry).value_or(""));
  return join(getNoDuplicatedValueArray(tags), "");
}

// Collects what a start carries besides amounts and tag lists. Only a malformed terminal time
// refuses the start; an unusable EMV option or transaction type is left out or replaced.
Checked<Bytes> startOptions(const Value& data) {
  TlvWriter writer;
  writer.largestBlock();
  for (const KeyedTag& phase : kPhaseTimeouts) writer.seconds(phase.tag, intOf(data[phase.key]));
  // Options other than 0 and 1 are not sent.
  if (const auto option = intOf(data["emvOption"]); option == 0 || option == 1) writer.byte(tag::kEmvOption, option);
  if (const auto digits = textOf(data["terminalTime"])) {
    const auto time = terminalTimeBytes(*digits);
    if (!time) return refuseAndIdle(invalidDataFormat, "EmvDeviceErrorType_InvalidInput_InvalidDataFormat");
    writer.bytes(tag::kTerminalTime, *time);
  }
  // A type without a byte of its own goes out as type 0, while an absent type adds no item.
  if (const auto type = intOf(data["transactionType"])) {
    writer.byte(tag::kTransactionType, transactionTypeByte(*type).value_or(*transactionTypeByte(0)));
  }
  writer.checkCardMode(intOf(data["checkCardMode"])).orderAndKeys(data);
  return writer.flag(tag::kDisplayTextOption, flagOf(data["enableDisplayText"])).take();
}

/// Uses up the preset amount. With an amount of its own too, the start carries both.
Checked<Bytes> startData(EmvDevice_CmdTempData& state, const Value& data) {
  // From here on a PIN prompt belongs to the transaction, and cancelPinEntry must name that
  // command instead of the separate PIN entry.
  state.isAfterSwipeStartPinEntry = false;
  const auto options = startOptions(data);
  if (!options) return options;
  // Taken only after the options have passed, so a bad terminal time leaves the preset for another
  // try. A refusal further down has already used it up.
  const auto preset = std::exchange(state.presetAmount, std::nullopt);
  const auto presetAmount = preset ? amountCommandData(preset->amount) : Bytes();
  if (!presetAmount) return presetAmount;
  // No amount of its own counts as success with no bytes, which adds nothing below. A null entry
  // therefore skips checkAmount.
  const auto ownAmount = data["amount"].isNull() ? Bytes() : checkAmount(data).and_then(amountCommandData);
  if (!ownAmount) return ownAmount;

  TlvWriter writer;
  writer.items(*options).items(*presetAmount).items(*ownAmount);
  for (const KeyedTag& list : kEncryptedTagLists) writer.hex(list.tag, joinedTags(data[list.key]));
  return writer.take();
}

// Only a start with a terminal time hands over the whole dictionary. Otherwise just the EMV option
// counts, and whatever is not 1 is taken as option 0.
void startOnOldFirmware(OldFirmwareEngine& old, const Value& data) {
  if (!data["terminalTime"].isNull()) return old.startEmvWithData(data);
  old.startEmv(intOf(data["emvOption"]) == 1 ? emvOption1 : emvOption0);
}

// Works on its own copy of the dictionary, because the type is renumbered to start at
// firstTransactionType. Type 2 becomes firstTransactionType + 2, and a type without a byte becomes
// firstTransactionType itself; amountPayload subtracts the same offset. Gives false when no old
// engine is serving.
bool setAmountOnOldFirmware(Engine& engine, Value dictionary, int type) {
  OldFirmwareEngine* old = engine.identification.servingOldEngine();
  dictionary.set("transactionType", static_cast<int>(firstTransactionType + (transactionTypeByte(type) ? type : 0)));
  return old && old->setAmount(dictionary);
}

// Drops the preset first, so that a later start does not carry an older amount beside this one.
// The preset is gone even if the new amount cannot be encoded, which is reported and gives false.
bool sendAmount(Engine& engine, const Amount& amount) {
  engine.state.presetAmount.reset();
  if (engine.state.product.isVidaVar()) engine.state.clearPresetAmountData();
  const auto data = amountCommandData(amount);
  if (data) {
    engine.sender.send(HostCmd_SetAmount_0x8206, *data);
  } else {
    engine.report(data.error());
  }
  return data.has_value();
}

// Digits are checked before length, so a short PIN with a letter in it is reported as not numeric.
Checked<void> checkPin(std::string_view pin) {
  if (!hasOnlyDigits(pin)) return refuse(notNumeric, "GlobalEmvEnum_ErrorType_InvalidInput_NotNumeric");
  if (!hasPinLength(pin)) return refuse(inputValueOutOfRange, kValueOutOfRange);
  return {};
}

// The code is judged by its length alone, and before the characters. An empty character list is
// refused just like one that is too long.
Checked<void> checkAmountEntry(std::string_view currencyCode, const Value::List& currencyCharacters) {
  if (currencyCode.size() < kShortestCurrencyCode) {
    return refuse(invalidDataFormat, "ErrorType_InvalidInput_InvalidDataFormat: [currencyCode length] < 3");
  }
  if (currencyCharacters.empty() || currencyCharacters.size() > kMaxCurrencyCharacters) {
    return refuse(inputValueOutOfRange,
                  "ErrorType_InvalidInput_InputValueOutOfRange: [currencyCharacters count] should between 1 and 3.");
  }
  return {};
}

/// Yes is 00.
Operation::Payload sendsDecision(bool isYes) { return sends(TlvWriter{}.flag(tag::kStatusResult, !isYes).take()); }

}  // namespace

// Sends the amount now or keeps it as the preset that startData picks up; true covers both. The
// lock is held throughout, so the reader's state cannot change under it between the checks and the
// send. An amount that fails its check leaves an earlier preset as it was.
bool setAmount(Engine& engine, const Value& dictionary) {
  const std::lock_guard guard(engine.transport().lock());
  auto& state = engine.state;
  const auto amount = checkAmount(dictionary);
  if (!amount) {
    engine.report(amount.error());
    return false;
  }
  if (state.product.core() != ApiCore::current)
    return setAmountOnOldFirmware(engine, dictionary, amount->transactionType);
  // An unknown reader is not put to the gate, which would send Init; the amount simply waits as
  // the preset. With a known reader the gate must be open even if the amount is then only kept.
  if (!state.product.isUnknown()) {
    if (engine.sender.isAllowToSendCommand(HostCmd_SetAmount_0x8206) != Sender::Gate::open) return false;
    // These are the cases in which the amount goes out by itself: the product takes it that way,
    // or the reader has asked for it. Otherwise it travels with the next start.
    if (state.product.isVidaVar() || state.isRequestSetAmountByDevice) return sendAmount(engine, *amount);
  }
  state.presetAmount = {dictionary, *amount};
  return true;
}

bool EmvDeviceController::setAmount(const Value& amount) { return navok::setAmount(*engine_, amount); }

// The preset is dropped when the payload is built, not when the operation is described.
void EmvDeviceController::cancelSetAmount() {
  const auto payload = [&state = engine_->state] {
    state.presetAmount.reset();
    return cancelData(HostCmd_SetAmount_0x8206);
  };
  perform(
      *engine_,
      {.command = HostCmd_GenericCancel_0x8010, .payload = payload, .forward = &OldFirmwareEngine::cancelSetAmount});
}

// The history, announced data and last large data of the previous transaction are cleared through
// onAccepted, apart from building the payload. The dictionary is captured by value, so both
// functions work without the caller's copy.
void EmvDeviceController::startEmvWithData(const Value& data) {
  auto& state = engine_->state;
  const auto beginTransaction = [&state] {
    state.announcedData.clear();
    state.lastLargeEmvData.reset();
    state.commandHistory.clear();
  };
  perform(*engine_, {.command = HostCmd_StartEmv_0x8200,
                     .onAccepted = beginTransaction,
                     .payload = [&state, data] { return startData(state, data); },
                     .forward = [data](OldFirmwareEngine& old) { startOnOldFirmware(old, data); }});
}

// The payload unwraps the parsed time, so it may run only once the input check has passed.
void EmvDeviceController::sendTerminalTime(std::string_view terminalTime) {
  const auto time = terminalTimeBytes(terminalTime);
  perform(*engine_, {.command = HostCmd_sendTerminalTime_0x8114,
                     .input = require(time.has_value(), invalidDataFormat,
                                      "ErrorType_InvalidInput_InvalidDataFormat: Invalid terminal time."),
                     .payload = [time] { return TlvWriter{}.bytes(tag::kTerminalTime, *time).take(); },
                     .forward = forwardText(&OldFirmwareEngine::sendTerminalTime, terminalTime),
                     .notOnVidaVar = "ErrorType_CommandNotAvailable: VidaVar do not support this command."});
}

// The index is checked against the list length at the time the payload is built. With 3
// applications, 0 to 2 pass. The length is then set to 0, so a second choice is refused until a
// new list has set it again.
void EmvDeviceController::selectApplication(int index) {
  const auto payload = [&state = engine_->state, index]() -> Checked<Bytes> {
    if (index < 0 || index >= state.numOfApplicationList) {
      return refuseAndIdle(inputValueOutOfRange, "EmvDeviceErrorType_InvalidInput_InputValueOutOfRange 06");
    }
    state.numOfApplicationList = 0;
    return TlvWriter{}.index(tag::kApplicationIndex, index).take();
  };
  perform(*engine_, {.command = HostResult_SelectApplication_0x820C,
                     .payload = payload,
                     .forward = [index](OldFirmwareEngine& old) { old.selectApplication(index); }});
}

// Resetting the length also makes selectApplication refuse every index of the cancelled list.
void EmvDeviceController::cancelSelectApplication() {
  const auto payload = [&state = engine_->state] {
    state.numOfApplicationList = 0;
    return cancelData(HostResult_SelectApplication_0x820C);
  };
  perform(*engine_, {.command = HostCmd_GenericCancel_0x8010,
                     .payload = payload,
                     .forward = &OldFirmwareEngine::cancelSelectApplication});
}

// The PIN is encoded before perform is called, so the payload does not rely on the caller's text.
void EmvDeviceController::sendPinEntryResult(std::string_view pin) {
  perform(*engine_, {.command = HostResult_sendPinEntryResult_0x8214,
                     .input = checkPin(pin),
                     .payload = sends(TlvWriter{}.pin(pin).take()),
                     .forward = forwardText(&OldFirmwareEngine::sendPinEntryResult, pin)});
}

// Answers with the same command as an entered PIN but skips checkPin, since there are no
// cardholder digits to judge.
void EmvDeviceController::bypassPinEntry() {
  perform(*engine_, {.command = HostResult_sendPinEntryResult_0x8214,
                     .payload = sends(TlvWriter{}.pin("").take()),
                     .forward = &OldFirmwareEngine::bypassPinEntry});
}

// A generic cancel names the command it ends. That is the separate PIN entry if startPinEntry set
// the flag, and otherwise the transaction's own PIN request; the flag is read when the payload is
// built.
void EmvDeviceController::cancelPinEntry() {
  const auto payload = [&state = engine_->state] {
    return cancelData(state.isAfterSwipeStartPinEntry ? HostCmd_StartPinEntry_0x8104
                                                      : HostResult_sendPinEntryResult_0x8214);
  };
  perform(*engine_,
          {.command = HostCmd_GenericCancel_0x8010, .payload = payload, .forward = &OldFirmwareEngine::cancelPinEntry});
}

// The old engine gets the plain bool; only the payload for current firmware turns it into a status
// byte.
void EmvDeviceController::sendVerifyIDResult(bool isVerified) {
  perform(*engine_, {.command = HostResult_VerifyID_0x822C,
                     .payload = sendsDecision(isVerified),
                     .forward = [isVerified](OldFirmwareEngine& old) { old.sendVerifyIDResult(isVerified); }});
}

void EmvDeviceController::sendFinalConfirmResult(bool isConfirmed) {
  perform(*engine_, {.command = HostCmd_finalConfirm_0x822A,
                     .payload = sendsDecision(isConfirmed),
                     .forward = [isConfirmed](OldFirmwareEngine& old) { old.sendFinalConfirmResult(isConfirmed); }});
}

// The command has no payload, so the answer reaches only an old engine.
void EmvDeviceController::sendServerConnectivity(bool isConnected) {
  // Current firmware never asks.
  perform(*engine_, {.command = HostCmd_CheckServerConnectivity_0xXXXX,
                     .forward = [isConnected](OldFirmwareEngine& old) { old.sendServerConnectivity(isConnected); }});
}

// The whole response becomes the value of one item. Text that fails checkHex is not encoded; its
// error travels in the payload's place.
void EmvDeviceController::sendOnlineProcessResult(std::string_view tlv) {
  perform(*engine_, {.command = HostCmd_sendOnlineProcessResult_0x8218,
                     .payload = sends(checkHex(tlv).map([&] { return TlvWriter{}.hex(tag::kOnlineData, tlv).take(); })),
                     .forward = forwardText(&OldFirmwareEngine::sendOnlineProcessResult, tlv)});
}

void EmvDeviceController::startPinEntry() { startPinEntry(Value::Map{{"pinEntryTimeout", kKeypadTimeout}}); }

// Building the payload sets the flag that cancelPinEntry reads, and the next transaction start
// clears it. A missing timeout adds no item.
void EmvDeviceController::startPinEntry(const Value& data) {
  const auto payload = [&state = engine_->state, data] {
    state.isAfterSwipeStartPinEntry = true;
    return TlvWriter{}.seconds(tag::kPinEntryTimeout, intOf(data["pinEntryTimeout"])).orderAndKeys(data).take();
  };
  perform(*engine_, {.command = HostCmd_StartPinEntry_0x8104, .payload = payload});
}

// A missing code becomes empty text and a missing list an empty list, and checkAmountEntry refuses
// both. The caller thus gets the usual report rather than a silent return.
void EmvDeviceController::enableInputAmount(const Value& data) {
  const Value::List* characters = data["currencyCharacters"].list();
  enableInputAmount(textOf(data["currencyCode"]).value_or(""), characters ? *characters : Value::List());
}

void EmvDeviceController::enableInputAmount(std::string_view currencyCode, const Value::List& currencyCharacters) {
  perform(*engine_, {.command = HostCmd_EnableAmountMode_0x8202,
                     .input = checkAmountEntry(currencyCode, currencyCharacters),
                     .payload = sends(amountEntryData(currencyCode, currencyCharacters))});
}

// Amount entry is ended by the generic cancel, with the command that enabled it named in the data.
void EmvDeviceController::disableInputAmount() {
  perform(*engine_,
          {.command = HostCmd_GenericCancel_0x8010, .payload = sends(cancelData(HostCmd_EnableAmountMode_0x8202))});
}

// The timeout is fixed; 120 seconds go out as the bytes 01 20.
void EmvDeviceController::startGetPhoneNumber() {
  perform(*engine_, {.command = HostCmd_GetPhoneNumber_0x823A,
                     .payload = sends(TlvWriter{}.seconds(tag::kPhoneNumberEntryTimeout, kKeypadTimeout).take())});
}

void EmvDeviceController::cancelGetPhoneNumber() {
  perform(*engine_,
          {.command = HostCmd_GenericCancel_0x8010, .payload = sends(cancelData(HostCmd_GetPhoneNumber_0x823A))});
}

}  // namespace tessaro::navok

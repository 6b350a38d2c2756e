// The operations that give the application direct access to a card.

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/navok/engine/emv_device_controller.h"
#include "tessaro/navok/engine/engine.h"
#include "tessaro/navok/engine/operation.h"
#include "tessaro/navok/engine/tlv_writer.h"

namespace tessaro::navok {
namespace {

using enum Command;
using enum GlobalEmvEnum;

constexpr std::string_view kEmptyData = "GlobalEmvEnum_ErrorType_InvalidInput: Data cannot be empty.";

// Shared by the ICC and NFC exchanges, which differ in the tag that holds the command.
Bytes apduData(tag::Tag apduTag, const ApduRequest& request) {
  TlvWriter writer;
  writer.flag(tag::kPaddingMethod, request.isPkcs7Padded);
  // PKCS#7 padding shows by itself where the data ends, so the length is sent only without it.
  if (!request.isPkcs7Padded) writer.twoBytes(tag::kApduLength, request.apduLength);
  return writer.hex(apduTag, request.apdu).take();
}

Checked<ZoderBatchEntry> checkZoderEntry(const std::string& key, const Value& fields) {
  constexpr std::size_t kLongestKeyIndex = 2;
  constexpr std::size_t kLongestDateTime = 14;
  // The exact count is what makes the unchecked indexes 0 to 2 below valid.
  if (!fields.list() || fields.list()->size() != 3) {
    return refuse(invalidInput, "ERROR_INVALID_INPUT_DATA: Array of dataDict count is not 3.");
  }
  // A field that can't be read as text becomes empty. It then passes the checks below, which set
  // only upper limits.
  const auto field = [&](std::size_t index) { return textOf((*fields.list())[index]).value_or(""); };
  ZoderBatchEntry entry{.key = key, .encryptionKeyIndex = field(0), .dateTime = field(1), .apdu = field(2)};
  if (entry.encryptionKeyIndex.size() > kLongestKeyIndex) {
    return refuse(invalidInput, "ERROR_INVALID_INPUT_DATA: Length of encryptKeyIdex is larger than 2.");
  }
  if (entry.dateTime.size() > kLongestDateTime) {
    return refuse(invalidInput, "ERROR_INVALID_INPUT_DATA: Length of dateTimeField is invalid.");
  }
  return entry;
}

Checked<std::vector<ZoderBatchEntry>> checkZoderBatch(const Value& batch) {
  if (!batch.map() || batch.map()->empty()) return refuse(invalidInput, kEmptyData);
  std::vector<ZoderBatchEntry> entries;
  for (const auto& [key, fields] : *batch.map()) {
    // The first bad entry refuses the whole batch, so no part of it is sent.
    const auto entry = checkZoderEntry(key, fields);
    if (!entry) return tl::unexpected(entry.error());
    entries.push_back(*entry);
  }
  // The map's text order would put "10" before "9"; sorting by the leading number sends 9 first.
  // Keys with the same number, such as "2" and "2b", stay in the map's order because the sort is
  // stable.
  std::ranges::stable_sort(entries, {}, [](const ZoderBatchEntry& entry) { return leadingInteger(entry.key); });
  return entries;
}

}  // namespace

void EmvDeviceController::powerOnIcc() {
  perform(*engine_,
          {.command = HostCmd_APDU_PowerOnIcc_0x8250, .payload = sends(), .forward = &OldFirmwareEngine::powerOnIcc});
}

void EmvDeviceController::powerOffIcc() {
  perform(*engine_,
          {.command = HostCmd_APDU_PowerOfIcc_0x8252, .payload = sends(), .forward = &OldFirmwareEngine::powerOffIcc});
}

void EmvDeviceController::sendApdu(const ApduRequest& request) {
  // Holds its own copy of the request, so it doesn't depend on the caller's object when it runs.
  const auto forward = [request](OldFirmwareEngine& old) {
    if (request.isPkcs7Padded) return old.sendApduWithPkcs7Padding(request.apdu);
    old.sendApdu(request.apdu, request.apduLength);
  };
  // The data is built only if the APDU is valid hex; otherwise map() passes the refusal on in
  // place of the bytes.
  perform(*engine_, {.command = HostCmd_APDU_ExchangeCommand_0x8254,
                     .payload = sends(checkHex(request.apdu).map([&] { return apduData(tag::kCommandApdu, request); })),
                     .forward = forward});
}

Value EmvDeviceController::genericEmvDeviceFunction(const Value& call) {
  const Value& function = call["kKey_Wrapper_FunctionName"];
  if (function == "getVidaVarControllerState") return static_cast<int>(ControllerState::commLinkUninitialized);
  if (function == "sendApdu") {
    // Missing arguments become an empty APDU and length 0, and the padding is PKCS#7 only if its
    // value is given and matches. The call returns an empty value; the card's answer comes later
    // as a callback.
    sendApdu({.apdu = textOf(call["kKey_Wrapper_StringData1"]).value_or(""),
              .apduLength = intOf(call["kKey_Wrapper_IntValue1"]).value_or(0),
              .isPkcs7Padded = intOf(call["kKey_Wrapper_EnumValue1"]) == static_cast<int>(paddingPkcs7)});
  }
  return {};
}

void EmvDeviceController::powerOnNfc(std::string_view pollingData) {
  perform(*engine_, {.command = HostCmd_NFC_PowerOnNfc_0x8260,
                     .input = checkHex(pollingData),
                     .payload = sends(TlvWriter{}.hex(tag::kNfcPollingData, pollingData).largestBlock().take()),
                     .forward = forwardText(&OldFirmwareEngine::powerOnNfc, pollingData)});
}

void EmvDeviceController::powerOffNfc() {
  perform(*engine_,
          {.command = HostCmd_NFC_PowerOfNfc_0x8262, .payload = sends(), .forward = &OldFirmwareEngine::powerOffNfc});
}

void EmvDeviceController::nfcDataExchange(std::string_view data, int dataLength) {
  const ApduRequest request{.apdu = std::string(data), .apduLength = dataLength};
  perform(*engine_,
          {.command = HostCmd_NFC_ExchangeCommand_0x8264,
           .input = checkHex(data),
           .payload = sends(apduData(tag::kNfcCommandApdu, request)),
           .forward = [request](OldFirmwareEngine& old) { old.nfcDataExchange(request.apdu, request.apduLength); }});
}

void EmvDeviceController::readFelicaCardData(std::string_view command) {
  perform(*engine_, {.command = HostCmd_NFC_ExchangeCommand_0x8264,
                     .input = checkHex(command),
                     .forward = forwardText(&OldFirmwareEngine::readFelicaCardData, command)});
}

void EmvDeviceController::zoderExchangeApdu(std::string_view apdu) {
  // Accepting a single APDU clears the batch, so entries left from an earlier one can't be sent
  // after it.
  perform(*engine_, {.command = HostCmd_zoderExchangeApdu_0x8234,
                     .input = require(!apdu.empty(), invalidInput, kEmptyData),
                     .onAccepted = [&state = engine_->state] { state.batch = {}; },
                     .payload = sends(TlvWriter{}.hex(tag::kZoderCommandApdu, apdu).take()),
                     .forward = forwardText(&OldFirmwareEngine::zoderExchangeApdu, apdu)});
}

void EmvDeviceController::zoderBatchExchangeApdu(const Value& batch) {
  const auto entries = checkZoderBatch(batch);
  // Dereferences `entries`, so it may run only once the input check has passed; the same goes for
  // the forward below. It replaces any earlier batch, queues all the entries and returns the data
  // of the first, leaving the others in `unsent`.
  const auto payload = [&state = engine_->state, entries] {
    state.batch = {};
    state.batch.unsent.assign(entries->begin(), entries->end());
    return takeNextZoderEntry(state.batch);
  };
  // The map() call drops the entries and keeps the error, so a bad batch is refused in the words
  // of the check that failed.
  perform(*engine_, {.command = HostCmd_zoderExchangeApdu_0x8234,
                     .input = entries.map([](const auto&) {}),
                     .payload = payload,
                     .forward = [entries](OldFirmwareEngine& old) { old.zoderBatchExchangeApdu(*entries); }});
}

// The batch must have an unsent entry, because front() on an empty queue is undefined. The first
// call can rely on checkZoderBatch, which refuses an empty map; a later caller has to test
// `unsent` itself.
Bytes takeNextZoderEntry(ZoderBatch& batch) {
  const ZoderBatchEntry entry = std::move(batch.unsent.front());
  batch.unsent.pop_front();
  // Names the entry taken last, and stays so until the next one is taken or the batch is reset.
  batch.currKeyOfSentBatch = entry.key;
  return TlvWriter{}
      .hex(tag::kZoderKeyIndex, entry.encryptionKeyIndex)
      .hex(tag::kZoderDateTime, entry.dateTime)
      .hex(tag::kZoderCommandApdu, entry.apdu)
      .take();
}

}  // namespace tessaro::navok

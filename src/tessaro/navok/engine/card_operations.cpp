// The operations on the reader itself and on the card that is presented to it.

#include "tessaro/navok/engine/emv_device_controller.h"
#include "tessaro/navok/engine/engine.h"
#include "tessaro/navok/engine/operation.h"
#include "tessaro/navok/engine/tlv_writer.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

using enum Command;

// Stands in when the application names no checkCardMode; getMagStripeCardNumber passes 0 instead.
constexpr int kSwipeOrInsert = 3;
constexpr int kDefaultCheckCardTimeout = 120;
// Tags are written end to end without separators and differ in length: D3 is one byte, DF05 two
// and DF8239 three.
constexpr std::string_view kDeviceInfoTags =
    "D3D4D6D7D8D9DADBDF05DF06DF07DF08DF12DF31DF5EDF5DDF3FDF40DF0FDF10DF11DF25DF8239DF8237";
// Each of these is also in kDeviceInfoTags; getKsn just asks for fewer.
constexpr std::string_view kKsnTags = "DF05DF06DF07DF08DF31D8";

// One command serves the presence check, the device information and the firmware update, so the
// purpose is kept in the state to tell them apart. Old firmware has two calls only, and an update
// request goes to it as getDeviceInfo.
void requestDeviceInfo(Engine& engine, DeviceInfoPurpose purpose) {
  const bool isPresenceCheck = purpose == DeviceInfoPurpose::isDeviceHere;
  perform(engine, {.command = HostCmd_GetDeviceInfo_0x8000,
                   .onAccepted = [&engine, purpose] { engine.state.getDeviceInfoType = purpose; },
                   .payload = sends(TlvWriter{}.hex(tag::kDol, kDeviceInfoTags).take()),
                   .forward = isPresenceCheck ? &OldFirmwareEngine::isDeviceHere : &OldFirmwareEngine::getDeviceInfo});
}

// The amount comes last because it alone can fail: a missing one leaves the tag out, while one
// that cardCheckAmount rejects makes its error the result in place of the whole payload.
Checked<Bytes> checkCardData(const Value& data, int timeout) {
  TlvWriter writer;
  writer.largestBlock().checkCardMode(intOf(data["checkCardMode"]).value_or(kSwipeOrInsert));
  writer.seconds(tag::kCheckCardTimeout, timeout).orderAndKeys(data);
  writer.seconds(tag::kPinEntryTimeout, intOf(data["pinEntryTimeout"]));
  writer.flag(tag::kRequirePinEntry, flagOf(data["requirePinEntry"]));
  const auto amount = textOf(data["amount"]);
  if (!amount) return writer.take();
  return cardCheckAmount(*amount).map([&](const Bytes& digits) { return writer.bytes(tag::kAmount, digits).take(); });
}

// The default timeout is settled once, so the reader and the state get the same number. Old
// firmware gets the application's dictionary as it came, without that default. The callbacks hold
// copies of the data and the timeout and so do not depend on the caller's objects.
void startCardCheck(Engine& engine, const Value& data, bool wantsOnlyNumber) {
  const int timeout = intOf(data["checkCardTimeout"]).value_or(kDefaultCheckCardTimeout);
  const auto remember = [&state = engine.state, timeout, wantsOnlyNumber] {
    state.checkCardTimeout = timeout;
    state.isGetMagStripeCardNumber = wantsOnlyNumber;
  };
  perform(engine, {.command = HostCmd_CheckCardMode_0x8100,
                   .onAccepted = remember,
                   .payload = sends(checkCardData(data, timeout)),
                   .forward = [data](OldFirmwareEngine& old) { old.checkCard(data); }});
}

// Returns the writer and not the finished bytes, so that requestCardRecords can append its own
// timeout.
TlvWriter chipReadData(const Value& data) {
  TlvWriter writer;
  writer.flag(tag::kAutoSelectApplication, flagOf(data["autoSelectApplication"]));
  writer.seconds(tag::kCheckCardTimeout, intOf(data["checkCardTimeout"]));
  return writer;
}

// Both requests send the same command and payload; only the flag in the state records that just
// the number is wanted. The calls for old firmware take none of the options in data.
void requestCardData(Engine& engine, const Value& data, bool wantsOnlyNumber) {
  perform(engine,
          {.command = HostCmd_GetEmvCardData_0x822E,
           .onAccepted = [&engine, wantsOnlyNumber] { engine.state.isGetEmvCardNumber = wantsOnlyNumber; },
           .payload = sends(chipReadData(data).take()),
           .forward = wantsOnlyNumber ? &OldFirmwareEngine::getEmvCardNumber : &OldFirmwareEngine::getEmvCardData});
}

/// The balance and the two logs.
void requestCardRecords(Engine& engine, Command command, const Value& data) {
  constexpr std::string_view kUnavailable =
      "GlobalEmvEnum_ErrorType_CommandNotAvailable: Firmware do not support this function.";
  const auto timeout = intOf(data["selectApplicationTimeout"]);
  // Clearing the records here keeps entries of an earlier read out of the new one. The balance
  // shares this path and clears them too.
  perform(engine, {.command = command,
                   .onAccepted = [&engine] { engine.state.logRecords.clear(); },
                   .payload = sends(chipReadData(data).seconds(tag::kSelectApplicationTimeout, timeout).take()),
                   .notOnOldFirmware = kUnavailable,
                   .notOnVidaVar = kUnavailable});
}

// Switching on and off is one command with a flag, so the state has to remember which of the two
// was asked for.
void switchBluetoothByAudio(Engine& engine, bool isEnable) {
  perform(engine, {.command = HostCmd_HostRequestEnableBluetooth_0x8032,
                   .onAccepted = [&engine, isEnable] { engine.state.isEnableBluetoothByAudio = isEnable; },
                   .payload = sends(TlvWriter{}.flag(tag::kEnableBluetooth, isEnable).take())});
}

}  // namespace

void EmvDeviceController::isDeviceHere() { requestDeviceInfo(*engine_, DeviceInfoPurpose::isDeviceHere); }

// Unlike isDeviceHere, this has a command of its own with an empty payload, and it leaves
// getDeviceInfoType as it was.
void EmvDeviceController::isDeviceHere2() {
  perform(*engine_, {.command = HostCmd_IsDeviceHere_Freq_9000and5000, .payload = sends()});
}

void EmvDeviceController::getDeviceInfo() { requestDeviceInfo(*engine_, DeviceInfoPurpose::getDeviceInfo); }

void EmvDeviceController::getKsn() {
  perform(*engine_, {.command = HostCmd_GetKsn_0x8238,
                     .payload = sends(TlvWriter{}.hex(tag::kDol, kKsnTags).take()),
                     .forward = &OldFirmwareEngine::getKsn});
}

void EmvDeviceController::enableBluetoothByAudio() { switchBluetoothByAudio(*engine_, true); }

void EmvDeviceController::disableBluetoothByAudio() { switchBluetoothByAudio(*engine_, false); }

void EmvDeviceController::sendOTACommand(const Value& command) {
  // Only the presence of the key counts, not its value, and it takes precedence over any update
  // data in the same dictionary.
  if (command.contains("function")) return requestDeviceInfo(*engine_, DeviceInfoPurpose::firmwareUpdate);
  // Update data for VidaVar firmware has nowhere to go.
  if (command.contains("otaData_WP0") || !command.contains("otaData_EmvDevice")) return;
  const auto data = textOf(command["otaData_EmvDevice"]);
  // Data that is present but not text ends here with a console line, and nothing is sent.
  if (!data) return platform::console::write("Error 8300");

  // A count or timeout that the command lacks leaves the earlier one in the state.
  const auto remember = [&state = engine_->state, command] {
    if (const auto count = intOf(command["otaData_resendCount"])) state.otaResendCount = count;
    if (const auto timeout = intOf(command["otaData_resendTimeout"])) state.otaResendTimeout = timeout;
  };
  perform(
      *engine_,
      {.command = HostCmd_OTA_GenericCmd_0x8300, .onAccepted = remember, .payload = sends(hexStringToBytes(*data))});
}

void EmvDeviceController::checkCard(const Value& data) { startCardCheck(*engine_, data, false); }

// Takes the same path as checkCard, with fixed options: mode 0, a timeout of 120 and no PIN entry.
void EmvDeviceController::getMagStripeCardNumber() {
  const Value::Map swipe{
      {"checkCardMode", 0}, {"checkCardTimeout", kDefaultCheckCardTimeout}, {"requirePinEntry", false}};
  startCardCheck(*engine_, swipe, true);
}

void EmvDeviceController::cancelCheckCard() {
  // The cancel command is a general one, so its payload is built from the command that is to be
  // cancelled.
  perform(*engine_, {.command = HostCmd_GenericCancel_0x8010,
                     .payload = sends(cancelData(HostCmd_CheckCardMode_0x8100)),
                     .forward = &OldFirmwareEngine::cancelCheckCard});
}

void EmvDeviceController::getEmvCardData(const Value& data) { requestCardData(*engine_, data, false); }

void EmvDeviceController::getEmvCardNumber(const Value& data) { requestCardData(*engine_, data, true); }

void EmvDeviceController::getEmvCardBalance(const Value& data) {
  requestCardRecords(*engine_, HostCmd_GetEmvCardBalance_0x8274, data);
}

void EmvDeviceController::getEmvTransactionLog(const Value& data) {
  requestCardRecords(*engine_, HostCmd_GetEmvTransactionLog_0x8278, data);
}

void EmvDeviceController::getEmvLoadLog(const Value& data) {
  requestCardRecords(*engine_, HostCmd_GetEmvLoadLog_0x827C, data);
}

}  // namespace tessaro::navok

// The operations on what the reader keeps: its secret keys, its settings, its public keys and its reports.

#include "tessaro/core/text.h"
#include "tessaro/navok/engine/emv_device_controller.h"
#include "tessaro/navok/engine/engine.h"
#include "tessaro/navok/engine/operation.h"
#include "tessaro/navok/engine/tlv_writer.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

using enum Command;
using enum GlobalEmvEnum;

// Lets digits come in groups: "1234 5678" becomes "12345678". An absent value stays absent, so the
// checks can tell it from empty text.
std::optional<std::string> withoutBlanks(const Value& value) {
  const auto text = textOf(value);
  return text ? std::optional(replaceAll(*text, " ", "")) : std::nullopt;
}

tl::unexpected<Fault> badFormat(std::string_view detail) {
  return refuse(invalidDataFormat, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: " + std::string(detail));
}

tl::unexpected<Fault> outOfRange(std::string_view detail) {
  return refuse(inputValueOutOfRange, std::string(kValueOutOfRange).append(": ").append(detail));
}

// The first failure decides the message. An empty PIN passes the digit check and is refused for
// its length, while the PAN is checked for digits only.
Checked<void> checkPinAndPan(const std::optional<std::string>& pin, const std::optional<std::string>& pan) {
  if (!pin || !hasOnlyDigits(*pin)) return badFormat("Invalid PIN format.");
  if (!hasPinLength(*pin)) return badFormat("Invalid PIN length.");
  if (!pan || !hasOnlyDigits(*pan)) return badFormat("Invalid PAN format.");
  return {};
}

Bytes encryptPinData(std::string_view pin, std::string_view pan, const Value& data) {
  TlvWriter writer;
  writer.pin(pin).bytes(tag::kFullPan, asBytes(pan));
  const std::string randomNumber = textOf(data["randomNumber"]).value_or("");
  // An absent random number and an empty one are treated alike: the item is left out.
  if (!randomNumber.empty()) writer.hex(tag::kRandomNumber, randomNumber);
  return writer.keySelection(data).take();
}

Bytes encryptionData(std::string_view data, const Value& settings) {
  TlvWriter writer;
  writer.largestBlock().hex(tag::kDataToEncrypt, data);
  const auto method = intOf(settings["encryptionMethod"]);
  const auto keySource = intOf(settings["encryptionKeySource"]);
  const auto padding = intOf(settings["encryptionPaddingMethod"]);
  // The item is written only if all three choices are given, and a partial choice is dropped as a
  // whole. The MAC length is optional and becomes 0 when absent.
  if (method && keySource && padding) {
    // The reader counts these three from 1.
    ByteWriter choice;
    // Method 0, key source 1, padding 0 and a MAC length of 8 give the bytes 01 02 01 08. The MAC
    // length is not shifted by one.
    choice.u8(*method + 1U).u8(*keySource + 1U).u8(*padding + 1U).u8(intOf(settings["macLength"]).value_or(0));
    writer.bytes(tag::kDataEncryptionMethod, choice.view());
  }
  if (const auto key = textOf(settings["encWorkingKey"])) {
    // The key and its check value share one item, with the check value directly after the key.
    // Without a working key, the check value isn't sent either.
    writer.hex(tag::kEncryptedWorkingKey, *key + textOf(settings["kcvOfWorkingKey"]).value_or(""));
  }
  writer.hex(tag::kInitialVector, textOf(settings["initialVector"]));
  writer.byte(tag::kKeyUsage, intOf(settings["keyUsage"]));
  return writer.hex(tag::kRandomNumber, textOf(settings["randomNumber"])).take();
}

Checked<void> checkSessionKey(const Value& key) {
  constexpr std::size_t kCheckValueDigits = 6;
  if (key.contains("data")) return {};
  if (!isHex(textOf(key["encSK"]).value_or(""))) {
    return refuse(invalidDataFormat, "ErrorType_InvalidInput_InvalidDataFormat: Invalid encSK.");
  }
  // Six digits are three bytes. A missing check value reads as length 0 and is refused here.
  if (textOf(key["kcv"]).value_or("").size() != kCheckValueDigits) {
    return refuse(invalidDataFormat, "ErrorType_InvalidInput_InvalidDataFormat: Invalid kcv.");
  }
  return require(!key["index"].isNull(), invalidInput, "ErrorType_InvalidInput: Index cannot be null.");
}

Checked<void> checkNotEmpty(std::string_view tlv) {
  if (tlv.empty()) return outOfRange("TLV is empty.");
  return {};
}

Checked<void> checkSettings(std::string_view tlv) {
  // Counted in hexadecimal digits, two to a byte, so 240 digits are the 120 bytes that the message
  // names.
  constexpr std::size_t kLongest = 240;
  if (tlv.size() > kLongest) return outOfRange("Max TLV length is 120 bytes.");
  return checkNotEmpty(tlv);
}

Checked<Bytes> capkDetailData(const Value& data) {
  constexpr int kLastLocation = 0x31;
  const std::string location = textOf(data["location"]).value_or("");
  // The location is one byte written with both digits, so "1" is refused and "01" is accepted.
  // After that, "31" is 49 and passes, while "32" is 50 and is out of range.
  if (location.size() != 2) return refuse(invalidInput, "ErrorType_InvalidInput: Invalid location input.");
  if (hexStringToInt(location) > kLastLocation) return outOfRange("location should be within 0x00 to 0x31");
  return TlvWriter{}.hex(tag::kCapkLocation, location).take();
}

Checked<Bytes> capkSearchData(const Value& data) {
  const auto rid = textOf(data["rid"]);
  const auto index = textOf(data["index"]);
  // The RID is checked first, so its message is the one reported when both values are missing.
  if (!rid) return refuse(invalidInput, "ErrorType_InvalidInput: Invalid rid input.");
  if (!index) return refuse(invalidInput, "ErrorType_InvalidInput: Invalid index input.");
  return TlvWriter{}.hex(tag::kCapkRid, rid).hex(tag::kCapkIndex, index).take();
}

Checked<Bytes> reportData(std::optional<std::string_view> index) {
  // Null means that the caller gave no index. It has to be caught before the writer, so that the
  // fault can travel in place of the data.
  if (!index) return refuse(invalidInput, "ErrorType_InvalidInput: Missing applicationIndex input.");
  return TlvWriter{}.hex(tag::kApplicationIndex, index).take();
}

/// Old firmware takes the same TLV data inside a command of its own.
Operation withSharedData(Command command, const Checked<Bytes>& data, void (OldFirmwareEngine::*call)(ByteView)) {
  // One `Checked` value serves as both check and payload: `map()` drops the bytes but keeps the
  // fault for `.input`. The forwarding lambda dereferences `data`, so it may run only after the
  // input has passed.
  return {.command = command,
          .input = data.map([](const Bytes&) {}),
          .payload = sends(data),
          .forward = [call, data](OldFirmwareEngine& old) { (old.*call)(*data); }};
}

}  // namespace

void EmvDeviceController::encryptPin(const Value& data) {
  const auto pin = withoutBlanks(data["pin"]);
  const auto pan = withoutBlanks(data["pan"]);
  // The lambdas dereference `pin` and `pan`, so they may run only once `checkPinAndPan()` has
  // passed. That is why the payload is built on demand here and not in advance. Old firmware gets
  // just the two numbers, without the random number or the key selection.
  perform(*engine_, {.command = HostCmd_EncryptPin_0x8236,
                     .input = checkPinAndPan(pin, pan),
                     .payload = [pin, pan, data] { return encryptPinData(*pin, *pan, data); },
                     .forward = [pin, pan](OldFirmwareEngine& old) { old.encryptPin(*pin, *pan); }});
}

void EmvDeviceController::encryptPin(std::string_view pin, std::string_view pan) {
  // Goes through the map form so that both overloads share the same clean-up and checks. The
  // random number and the key choice are then simply absent.
  encryptPin(Value::Map{{"pin", pin}, {"pan", pan}});
}

void EmvDeviceController::encryptDataWithSettings(const Value& settings) {
  const std::string data = withoutBlanks(settings["data"]).value_or("");
  // The payload is built before `perform()` is called, even for data that the check refuses, so
  // `encryptionData()` must cope with text that isn't hexadecimal. Old firmware gets the data
  // alone, without the settings.
  perform(*engine_, {.command = HostCmd_EncryptData_0x810E,
                     .input = isHex(data) ? Checked<void>() : badFormat("Data is not hex format."),
                     .payload = sends(encryptionData(data, settings)),
                     .forward = forwardText(&OldFirmwareEngine::encryptData, data)});
}

void EmvDeviceController::injectSessionKey(const Value& key) {
  TlvWriter writer;
  // The payload is put together whether or not `checkSessionKey()` passes, so a null index needs
  // some value here. The operation names no old-firmware call.
  writer.index(tag::kKeyIndex, intOf(key["index"]).value_or(0));
  writer.hex(tag::kEncryptedSessionKey, textOf(key["encSK"])).hex(tag::kKeyCheckValue, textOf(key["kcv"]));
  perform(*engine_,
          {.command = HostCmd_InjectSessionKey_0x8306, .input = checkSessionKey(key), .payload = sends(writer.take())});
}

// Writes a line to the console and nothing more: the key is ignored, no command is sent and no
// callback is raised.
void EmvDeviceController::injectMasterKey(const Value&) {
  platform::console::write("injectMasterKey has been disabled.");
}

void EmvDeviceController::verifySessionToken() {
  perform(*engine_, {.command = HostCmd_VerifySessionToken_0x802E, .payload = sends()});
}

void EmvDeviceController::keyExchange() { perform(*engine_, {.command = VidaVar0Cmd}); }

// Current firmware gets the tags wrapped in a TLV item, while old firmware is given the same text
// as it came. Only emptiness is checked, with no limit on length.
void EmvDeviceController::readTerminalSetting(std::string_view tags) {
  perform(*engine_, {.command = HostCmd_ReadTerminalSetting_0x8270,
                     .input = checkNotEmpty(tags),
                     .payload = sends(TlvWriter{}.hex(tag::kDol, tags).take()),
                     .forward = forwardText(&OldFirmwareEngine::readTerminalSetting, tags)});
}

// Unlike the reading operation, this one limits the length as well. Old firmware gets the bare
// text here too, under the same check.
void EmvDeviceController::updateTerminalSetting(std::string_view tlv) {
  perform(*engine_, {.command = HostCmd_UpdateTerminalSetting_0x8272,
                     .input = checkSettings(tlv),
                     .payload = sends(TlvWriter{}.hex(tag::kTerminalSettings, tlv).take()),
                     .forward = forwardText(&OldFirmwareEngine::updateTerminalSetting, tlv)});
}

void EmvDeviceController::getCAPKList() {
  // The old engine's method takes no data, so its member pointer serves as the forwarding call
  // without a lambda. `getEmvReportList()` does the same.
  perform(*engine_,
          {.command = HostCmd_CAPK_getCAPKList_0x8280, .payload = sends(), .forward = &OldFirmwareEngine::getCAPKList});
}

void EmvDeviceController::getCAPKDetail(const Value& data) {
  perform(*engine_,
          withSharedData(HostCmd_CAPK_getCAPKDetail_0x8282, capkDetailData(data), &OldFirmwareEngine::getCAPKDetail));
}

void EmvDeviceController::findCAPKLocation(const Value& data) {
  perform(*engine_, withSharedData(HostCmd_CAPK_findCAPKLocation_0x8284, capkSearchData(data),
                                   &OldFirmwareEngine::findCAPKLocation));
}

void EmvDeviceController::updateCAPK(const CAPK& capk) {
  // The fields are not checked here. `take()` gives plain bytes, which turn into a `Checked` value
  // without a fault, so `withSharedData()` has no refusal to pass on. A new check would have to
  // return a `Checked<Bytes>`, as `capkDetailData()` does.
  TlvWriter writer;
  writer.hex(tag::kCapkLocation, capk.location).hex(tag::kCapkRid, capk.rid);
  writer.hex(tag::kCapkExponent, capk.exponent).hex(tag::kCapkModulus, capk.modulus);
  writer.hex(tag::kCapkChecksum, capk.checksum).hex(tag::kCapkSize, capk.size).hex(tag::kCapkIndex, capk.index);
  perform(*engine_, withSharedData(HostCmd_CAPK_updateCAPK_0x8286, writer.take(), &OldFirmwareEngine::updateCAPK));
}

void EmvDeviceController::getEmvReportList() {
  perform(*engine_, {.command = HostCmd_CAPK_getEmvReportList_0x8288,
                     .payload = sends(),
                     .forward = &OldFirmwareEngine::getEmvReportList});
}

void EmvDeviceController::getEmvReport(std::optional<std::string_view> applicationIndex) {
  // The index is checked inside `reportData()`, and a refusal reaches `perform()` through the
  // shared value, so none is needed here.
  perform(*engine_, withSharedData(HostCmd_CAPK_getEmvReport_0x828A, reportData(applicationIndex),
                                   &OldFirmwareEngine::getEmvReport));
}

}  // namespace tessaro::navok

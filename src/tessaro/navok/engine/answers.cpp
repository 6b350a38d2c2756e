/*
 * Turns the TLV data of a reader's message into the callbacks it causes, in the order in which
 * they are to be delivered. The data is parsed once into items; a table then answers the messages
 * that need no more than a few fields copied, and a switch passes the others to a helper for their
 * kind. Status codes are translated through tables of pairs, and a result usually starts with a
 * pessimistic status that a known code replaces. An empty list means that there is nothing to
 * report. No state is kept between calls, so they may come in any order.
 */
#include "tessaro/navok/engine/answers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/navok/engine/card_data.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/engine/status_codes.h"
#include "tessaro/navok/engine/tags.h"
#include "tessaro/navok/transport/conversions.h"

namespace tessaro::navok {
namespace {

using enum CallbackName;
using enum Command;
using enum GlobalEmvEnum;

/// From code 1 on.
constexpr auto kInputErrors = std::to_array<std::string_view>({
    "No Encrypted Method",
    "No Initial Vector",
    "No Raw Data",
    "No Key Index",
    "No Random Number",
    "No Encrypted Key",
    "Encrypted Key Wrong Length",
    "Padding and Encryption Algorithm not Match",
    "Encrypted Key Wrong KCV",
    "Initial Vector Wrong Length",
    "Working Key Wrong Length",
    "Random Number Wrong Length",
    "No order ID",
    "Order ID Wrong Length",
    "Unknown Input Error",
    "Encrypted Data Key Wrong Length",
    "Encrypted PIN Key Wrong Length",
    "Encrypted MAC Key Wrong Length",
    "Encrypted Data Key Wrong KCV",
    "Encrypted PIN Key Wrong KCV",
    "Encrypted MAC Key Wrong KCV",
    "No Encrypted Data Key",
    "No Encrypted PIN Key",
    "No Encrypted MAC Key",
    "NO checkCardMode",
    "PIN Block Wrong Length",
    "PAN Wrong Length",
    "PIN entry cannot be enabled. Please check the PAN is in swipe card data before calling startPinEntry.",
    "startPinEntry has to be called within 1s after onReturnCheckCardResult",
});

// Each pair holds the reader's code and the number of the GlobalEmvEnum value it stands for. The
// numbers don't follow the codes (2 gives 202 but 3 gives 199), so they can't be calculated from
// them.
constexpr auto kCheckCardModes =
    std::to_array<StatusCode>({{1, 198}, {2, 202}, {3, 199}, {4, 204}, {5, 200}, {6, 203}, {7, 201}});
// 0xF9 and 0xFA are not listed because checkCardOutcome turns them into input errors before it
// looks here.
constexpr auto kCheckCardResults =
    std::to_array<StatusCode>({{0x00, 35}, {0x01, 36}, {0x02, 39}, {0x03, 45}, {0xFC, 40}, {0xFE, 38}, {0xFF, 37}});
// Code 7 has no entry: pinEntryResult handles it first, while decodeCheckCardResult reports it as
// unknown.
constexpr auto kPinResults =
    std::to_array<StatusCode>({{0, 175}, {1, 176}, {2, 177}, {3, 178}, {4, 179}, {5, 181}, {6, 182}});
constexpr auto kReadSettingResults = std::to_array<StatusCode>({{0, 188}, {1, 190}, {2, 191}, {3, 192}});
// Not interchangeable with the table for reading: code 3 is 192 there but 189 here, where 192
// belongs to code 4.
constexpr auto kUpdateSettingResults = std::to_array<StatusCode>({{0, 188}, {1, 190}, {2, 191}, {3, 189}, {4, 192}});
constexpr auto kPhoneResults = std::to_array<StatusCode>({{0, 193}, {1, 194}, {2, 195}, {3, 196}, {4, 197}});
/// Codes 1 to 26 are in order; these are not.
constexpr auto kLateDisplayMessages = std::to_array<StatusCode>({{27, 127},
                                                                 {31, 126},
                                                                 {32, 129},
                                                                 {33, 128},
                                                                 {34, 130},
                                                                 {35, 131},
                                                                 {36, 115},
                                                                 {37, 132},
                                                                 {38, 133},
                                                                 {39, 134},
                                                                 {40, 135}});

// Serves both the KSN answer and the device information, so an entry added here shows up in both.
constexpr auto kKsnFields = std::to_array<NamedField>(
    {{"pinKsn", "DF05"}, {"emvKsn", "DF06"}, {"trackKsn", "DF07"}, {"macKsn", "DF08"}, {"csn", "DF31"}, {"uid", "D8"}});
constexpr auto kPinFields =
    std::to_array<NamedField>({{"epb", "CE"}, {"ksn", "DF05"}, {"encWorkingKey", "DF5C"}, {"randomNumber", "CA"}});
// "ksn" comes from DF06 here but from DF05 in the PIN fields, so the same key holds a different
// item depending on the callback.
constexpr auto kEncryptedDataFields =
    std::to_array<NamedField>({{"encData", "DF1F"}, {"ksn", "DF06"}, {"mac", "DF0B"}, {"randomNumber", "CA"}});
constexpr auto kDeviceFields = std::to_array<NamedField>({
    {"hardwareVersion", "DF12", NamedField::ascii},
    {"productID", "D3"},
    {"vendorID", "DF25"},
    {"formatID", "D4", NamedField::ascii},
    {"applicationVersion", "D5", NamedField::ascii},
    {"bootLoaderVersion", "D6", NamedField::ascii},
    {"firmwareVersion", "D7", NamedField::ascii},
    {"terminalSettingVersion", "DF5E", NamedField::ascii},
    {"deviceSettingVersion", "DF5D", NamedField::ascii},
    {"coprocessorVersion", "DF10", NamedField::ascii},
    {"coprocessorBootloaderVersion", "DF0F", NamedField::ascii},
    {"isCharging", "DA", NamedField::flag},
    {"isUsbConnected", "DB", NamedField::flag},
    {"isSupportedNfc", "DF3F", NamedField::flag},
});

/// A message that is one event, with its status and at most two texts and a length.
struct PlainAnswer {
  // The key by which decodeAnswer finds the entry; the first match is used, so a message should be
  // listed once.
  Command message;
  CallbackName name;
  // Left at its default if the message has no such field. plainAnswer still looks it up, and an
  // item that isn't there gives empty text.
  tag::Tag text1{};
  tag::Tag text2{};
  tag::Tag length{};
};

// Searched before the switch in decodeAnswer, so a case there for a message listed here would
// never be reached. The order of the two texts matters: the ICC power-on gives the KSN first and
// the ATR second, the NFC one the other way round.
constexpr auto kPlainAnswers = std::to_array<PlainAnswer>({
    {DeviceCmd_RequestClearDisplay_0x0006, onRequestClearDisplay},
    {DeviceCmd_RequestTerminalTime_0x0110, onRequestTerminalTime},
    {DeviceCmd_RequestFinalConfirm_0x0228, onRequestFinalConfirm},
    {DeviceCmd_RequestVerifyID_0x0232, onRequestVerifyID, tag::kIdentityData},
    {DeviceCmd_ReturnAmountConfirmResult_0x0208, onReturnAmountConfirmResult},
    {DeviceResult_KeyExchange_0x0035, onReturnKeyExchangeResult, tag::kKeyExchangeResult},
    {DeviceResult_GetEmvCardBalance_0x0276, onReturnEmvCardBalance, tag::kCardBalance},
    {DeviceResult_APDU_PowerOnIcc_0x0251, onReturnPowerOnIccResult, tag::kEmvKsn, tag::kIccAtr, tag::kAtrLength},
    {DeviceResult_APDU_PowerOffIcc_0x0253, onReturnPowerOffIccResult},
    {DeviceResult_APDU_ExchangeCommand_0x0255, onReturnApduResult, tag::kResponseApdu, {}, tag::kApduLength},
    {DeviceResult_NFC_PowerOnNfc_0x0261, onReturnPowerOnNfcResult, tag::kNfcAtr, tag::kEmvKsn, tag::kAtrLength},
    {DeviceResult_NFC_PowerOffNfc_0x0263, onReturnPowerOffNfcResult},
    {DeviceResult_NFC_ExchangeCommand_0x0265, onReturnNfcDataResult, tag::kNfcResponseApdu, {}, tag::kApduLength},
});

// Absent and empty look the same in the result. Code that must tell them apart uses find() or
// contains() instead.
std::string textAt(const TlvDict& items, tag::Tag tag) { return items.find(tag).value_or(""); }

// A missing status tag counts as failure, so boolStatus1 is also false for requests that carry no
// status.
Callback plainAnswer(const PlainAnswer& answer, const TlvDict& items) {
  return {.name = answer.name,
          .boolStatus1 = isSuccess(items, false),
          .stringData1 = textAt(items, answer.text1),
          .stringData2 = textAt(items, answer.text2),
          // The reader writes lengths in BCD, although it takes them in binary.
          .intValue1 = leadingInt32(textAt(items, answer.length)),
          .encryptionMethod = textAt(items, tag::kEncryptionMethod)};
}

/// An empty value is no code at all: read as 0, it would mean success.
std::optional<int> codeAt(const TlvDict& items, tag::Tag tag) {
  const std::string code = textAt(items, tag);
  // The text is hexadecimal: "10" is code 16, and "FC" matches a table entry written as 0xFC.
  return code.empty() ? std::nullopt : std::optional(hexStringToInt(code));
}

// Nothing is returned both for a missing code and for an unknown one; withStatus looks at the tag
// again to tell which it was.
std::optional<GlobalEmvEnum> statusAt(const TlvDict& items, tag::Tag tag, std::span<const StatusCode> table) {
  const auto code = codeAt(items, tag);
  return code ? lookUp(table, *code) : std::nullopt;
}

Callback unknownStatus(std::string_view detail) {
  return errorCallback(unknownCommandStatus, fmt::format("ErrorType_UnknownCommandStatus {}", detail));
}

/// The result with the status that its tag stands for. If the tag is absent the result keeps the status it has; if
/// its code is unknown it does so too, and an error goes before it.
Callbacks withStatus(Callback result, const TlvDict& items, tag::Tag tag, std::optional<GlobalEmvEnum> status) {
  // `status` must have been read from this same tag. A tag that is present but empty counts as
  // unknown too, and its error text then ends in "()".
  if (const auto code = items.find(tag); code && !status)
    return {unknownStatus(fmt::format("{}({})", tag, *code)), result};
  result.enumValue1 = status.value_or(result.enumValue1);
  return {result};
}

// Begins as a failure, so a missing or unknown code can't pass for success. An update that answers
// with code 9 gives the unknown-status error and then a result with terminalSettingFailure. The
// settings text is handed over in either case.
Callbacks settingResult(CallbackName name, const TlvDict& items, tag::Tag tag, std::span<const StatusCode> table) {
  const Callback result{
      .name = name, .enumValue1 = terminalSettingFailure, .stringData1 = textAt(items, tag::kTerminalSettings)};
  return withStatus(result, items, tag, statusAt(items, tag, table));
}

// Same scheme as the setting results, but the code is translated by transactionResultOf, and the
// status to fall back on is transactionTerminated.
Callbacks transactionResult(const TlvDict& items) {
  const auto code = codeAt(items, tag::kTransactionResult);
  const auto status = code ? transactionResultOf(*code) : std::nullopt;
  return withStatus({.name = onReturnTransactionResult, .enumValue1 = transactionTerminated}, items,
                    tag::kTransactionResult, status);
}

// The order of the tests is a priority: a message that held both online data and batch data would
// cause only the online request.
Callbacks largeEmvData(const TlvDict& items) {
  if (const auto data = items.find(tag::kOnlineData)) return {{.name = onRequestOnlineProcess, .stringData1 = *data}};
  if (const auto data = items.find(tag::kBatchData)) return {{.name = onReturnBatchData, .stringData1 = *data}};
  if (const auto data = items.find(tag::kReversalData)) return {{.name = onReturnReversalData, .stringData1 = *data}};
  return {};
}

Callbacks displayRequest(const TlvDict& items) {
  constexpr int kLastInOrder = 26;
  constexpr int kPleaseWait = 14;
  const auto text = items.find(tag::kMessageID);
  // A message without an ID is shown as "please wait"; an ID that is present but unknown shows
  // nothing.
  const int code = text ? hexStringToInt(*text) : kPleaseWait;
  // Code 3 gives firstDisplayMessage + 2, which relies on the first 26 messages being consecutive
  // in the enum. The text "1B" is code 27, past that range, and gets 127 from the table. Codes 28
  // to 30 are in neither and cause no event.
  const auto message =
      code >= 1 && code <= kLastInOrder ? firstDisplayMessage + (code - 1) : lookUp(kLateDisplayMessages, code);
  if (!message) return {};
  return {{.name = onRequestDisplayText, .enumValue1 = *message}};
}

Callbacks cancelResult(const TlvDict& items) {
  // Here a missing status means that the cancelling worked, the opposite of the default for plain
  // answers.
  const bool isCancelled = isSuccess(items, true);
  // Without the tag the comparison is false for every command, so the function falls through to no
  // event.
  const auto names = [&](Command command) { return items.find(tag::kCancelledCommand) == commandID(command); };
  if (names(HostCmd_CheckCardMode_0x8100)) return {{.name = onReturnCancelCheckCardResult, .boolStatus1 = isCancelled}};
  if (names(HostCmd_EnableAmountMode_0x8202))
    return {{.name = onReturnDisableInputAmountResult, .boolStatus1 = isCancelled}};
  if (names(HostCmd_GetPhoneNumber_0x823A)) {
    // The status says cancelled even if the reader refused; only boolStatus1 tells the two apart.
    return {{.name = onReturnPhoneNumber, .enumValue1 = phoneNumberCancelled, .boolStatus1 = isCancelled}};
  }
  // A refused cancel of PIN entry causes no event, unlike the refusals above, which are reported
  // with false.
  if (names(HostCmd_StartPinEntry_0x8104) && isCancelled) {
    return {{.name = onReturnPinEntryResult, .enumValue1 = pinCancelled, .boolStatus1 = true}};
  }
  return {};
}

Callback phoneNumber(const TlvDict& items) {
  const std::string bytes = textAt(items, tag::kPhoneNumber);
  std::string lowDigits;
  // Each digit arrives as an ASCII byte written as two hex characters, and the second of them is
  // the digit itself: "313233" becomes "123". Starting at 1 and stepping by 2 also drops an
  // unpaired last character.
  for (std::size_t i = 1; i < bytes.size(); i += 2) lowDigits += bytes[i];
  // A missing or unknown status counts as cancelled without an error before it, and the digits are
  // passed on regardless.
  const auto status = statusAt(items, tag::kPhoneEntryStatus, kPhoneResults);
  return {.name = onReturnPhoneNumber, .enumValue1 = status.value_or(phoneNumberCancelled), .stringData1 = lowDigits};
}

// Places the decimal point in an amount sent as bare digits. With exponent 2, "1234" becomes
// "12.34", and "5" is padded to "05", becomes ".05" and ends as "0.05". Empty digits stay empty,
// so no amount is not mistaken for zero.
std::string amountText(std::string digits, int exponent) {
  constexpr int kMostCurrencyDecimals = 3;
  if (digits.empty()) return digits;
  // Ensures at least `exponent` digits; with fewer, the subtraction in the next step would wrap
  // around and insert() would throw.
  digits = padLeft(digits, exponent, '0');
  digits.insert(digits.size() - exponent, ".");
  // Larger exponents skip the normalising, so the text may start with the point: "5" with exponent
  // 4 gives ".0005".
  if (exponent > kMostCurrencyDecimals) return digits;
  // The added "0" gives the parser a digit before the point when the text starts with one.
  return Decimal::parseLeading("0" + digits).value_or(Decimal()).fixedText(exponent);
}

Callback typedAmount(const TlvDict& items) {
  constexpr int kLargestExponent = 99;
  // The exponent comes from the reader and sets how many zeros are padded, so the cap bounds the
  // length of the text.
  const int exponent = std::min(leadingInt32(textAt(items, tag::kCurrencyExponent)), kLargestExponent);
  std::string currency = textAt(items, tag::kCurrencyCode);
  // A three-digit currency code fills two BCD bytes with a leading zero: "0840" becomes "840".
  // Text of another length is kept as it is.
  if (currency.size() == 4) currency.erase(0, 1);
  return {.name = onReturnAmount,
          .stringData1 = amountText(textAt(items, tag::kAmount), exponent),
          .stringData2 = currency};
}

// Shared by PIN entry and PIN encryption. A complaint about the input goes into dictData under
// "errorMessage" and not into a callback of its own.
Callback pinBlock(CallbackName name, const TlvDict& items) {
  Callback result{
      .name = name, .stringData1 = textAt(items, tag::kEncryptedPinBlock), .stringData2 = textAt(items, tag::kPinKsn)};
  copyFields(items, kPinFields, result.dictData);
  if (const auto error = decodeInputError(items)) result.dictData["errorMessage"] = *error;
  return result;
}

Callbacks pinEntryResult(const TlvDict& items) {
  constexpr int kInvalidInput = 7;
  // Must come before the table lookup, which has no code 7 and would report an unknown status
  // followed by a cancelled PIN.
  if (codeAt(items, tag::kPinEntryStatus) == kInvalidInput) {
    return {errorCallback(invalidInput, "ErrorType_InvalidInput: Invalid input in startPinEntry.")};
  }
  Callback result = pinBlock(onReturnPinEntryResult, items);
  result.enumValue1 = pinCancelled;
  return withStatus(result, items, tag::kPinEntryStatus, statusAt(items, tag::kPinEntryStatus, kPinResults));
}

Callback encryptedData(const TlvDict& items) {
  Callback result{.name = onReturnEncryptDataResult,
                  .boolStatus1 = isSuccess(items, false),
                  .stringData1 = textAt(items, tag::kCryptogram),
                  .stringData2 = textAt(items, tag::kEmvKsn)};
  copyFields(items, kEncryptedDataFields, result.dictData);
  // boolStatus1 is false both for a failure and for a missing status; the "isSuccess" key exists
  // only in the first case or on success. The complaint is looked up only if there is a status.
  if (items.contains(tag::kStatusResult)) {
    result.dictData["isSuccess"] = result.boolStatus1;
    if (const auto error = decodeInputError(items)) result.dictData["errorMessage"] = *error;
  }
  return result;
}

Callback ksns(const TlvDict& items) {
  Callback result{.name = onReturnKsn};
  copyFields(items, kKsnFields, result.dictData);
  return result;
}

Callback capkDetail(std::string_view tlv) {
  Callback result{.name = onReturnCAPKDetail};
  // If the key can't be parsed the event is still sent, with an empty list of keys.
  if (const auto key = parseCAPKDetail(tlv)) result.capks = {*key};
  return result;
}

Callbacks sessionKeyResult(const TlvDict& items) {
  // Without a status there is no event at all, whereas a plain answer would report failure.
  if (!items.contains(tag::kStatusResult)) return {};
  const bool isInjected = isSuccess(items, false);
  return {{.name = onReturnInjectSessionKeyResult,
           .boolStatus1 = isInjected,
           .stringData1 = isInjected ? "Success" : "Failed"}};
}

/// Master-key injection is disabled, so a step that succeeds has no next step.
Callbacks masterKeyStep(std::string_view data, std::string_view failure) {
  // The whole data must be one zero byte. Anything else, even no data, is reported as the failure
  // of this step.
  if (data == "00") return {};
  return {{.name = onReturnInjectMasterKeyResult, .stringData1 = std::string(failure)}};
}

GlobalEmvEnum printerStatus(const TlvDict& items) {
  const std::string code = items.find(tag::kPrintStatus).value_or("00");
  // Relies on four consecutive enum values from printSuccess on: "02" gives printSuccess + 2. With
  // both texts two characters long, comparing them as text orders them correctly, so "04" and "0A"
  // are printer errors. A message without the tag counts as success.
  return code.size() == 2 && code <= "03" ? printSuccess + hexStringToInt(code) : printerError;
}

Callbacks printStart(const TlvDict& items) {
  // A confirmed cancel replaces both events below. If the tag is missing or has another value, the
  // result goes first and the prompt to reprint or continue second, both with the same status.
  if (items.find(tag::kCancelResult) == "00") return {{.name = onPrintDataCancelled}};
  return {{.name = onReturnPrintResult, .enumValue1 = printerStatus(items)},
          {.name = onWaitingReprintOrPrintNext, .enumValue1 = printerStatus(items)}};
}

Callback checkCardOutcome(const TlvDict& items, const std::optional<Value::Map>& trackPacket) {
  constexpr int kKeyError = 0xF9;
  constexpr int kInvalidInput = 0xFA;
  const std::string text = textAt(items, tag::kCheckCardStatus);
  const int code = hexStringToInt(text);
  // These two codes mean that the input was refused, so they end in an error with no check-card
  // result.
  if (code == kKeyError) return errorCallback(invalidInput, "ErrorType_InvalidInput - Key error (0102)");
  if (code == kInvalidInput) return errorCallback(invalidInput, "GlobalEmvEnum_ErrorType_InvalidInput");
  const auto status = lookUp(kCheckCardResults, code);
  // The code goes into the error as the reader wrote it: "04" gives "0102-02-04". No card data is
  // decoded on this path.
  if (!status) return unknownStatus("0102-02-" + text);
  return {.name = onReturnCheckCardResult, .enumValue1 = *status, .dictData = decodeCardData(items, trackPacket)};
}

// Later sources override earlier ones. The voltage as text beats the one derived from the raw
// reading, and a percentage sent by the reader beats the one calculated from the voltage. A
// percentage may also come alone, without "batteryLevel".
void addBattery(const TlvDict& items, Value::Map& info) {
  std::optional<std::string> volts;
  if (const auto reading = items.find(tag::kBatteryReading)) volts = batteryLevelOf(hexStringToInt(*reading));
  if (const auto text = items.find(tag::kBatteryVoltage)) volts = hexStringToAscii(*text);
  if (volts) {
    info["batteryLevel"] = *volts;
    info["batteryPercentage"] = batteryVoltageToPercentage(*volts);
  }
  if (const auto percentage = items.find(tag::kBatteryPercentage))
    info["batteryPercentage"] = hexStringToAscii(*percentage);
}

}  // namespace

Callbacks decodeAnswer(Command message, ByteView data) {
  const TlvDict items = convertTlvDataToDict(data);
  const auto* plain = std::ranges::find(kPlainAnswers, message, &PlainAnswer::message);
  if (plain != kPlainAnswers.end()) return {plainAnswer(*plain, items)};

  // The whole data as hex, for the cases that parse it themselves or compare it in full and don't
  // use the items.
  const std::string tlv = toHexUpper(data);
  switch (message) {
    case DeviceResult_GenericCancel_0x0011:
      return cancelResult(items);
    case DeviceResult_GetKsn_0x0239:
      return {ksns(items)};
    case DeviceCmd_RequestDisplayText_0x0008:
      return displayRequest(items);
    case DeviceCmd_DeviceRequestCard_0x023E:
      return {{.name = onWaitingForCard, .enumValue1 = decodeCheckCardMode(items)}};
    case DeviceCmd_LargeEmvData_0x0248:
      return largeEmvData(items);
    case DeviceCmd_ReturnTransactionResult_0x0226:
      return transactionResult(items);

    case DeviceAck_EnableAmountMode_0x0203:
      if (!items.contains(tag::kStatusResult)) return {};
      return {{.name = onReturnEnableInputAmountResult, .boolStatus1 = isSuccess(items, false)}};
    case DeviceCmd_ReturnAmountResult_0x0204:
      return {typedAmount(items)};
    case DeviceResult_GetPhoneNumber_0x023C:
      return {phoneNumber(items)};
    case DeviceResult_ReturnPinEntryResult_0x0106:
    case DeviceResult_ReturnPinEntryResult_0x0210:
      return pinEntryResult(items);

    case DeviceResult_EncryptPin_0x0237:
      return {pinBlock(onReturnEncryptPinResult, items)};
    case DeviceResult_EncryptData_0x0112:
      return {encryptedData(items)};
    case DeviceResult_InjectSessionKey_0x0307:
      return sessionKeyResult(items);
    case DeviceResult_InjectMasterKey_SetTSK_0x0C33:
      return masterKeyStep(tlv, "Failed to set TSK.");
    case DeviceResult_InjectMasterKey_SetTKEK_0x0C37:
      return masterKeyStep(tlv, "Failed to set TKEK.");
    case DeviceResult_InjectMasterKey_SetTCMACK_0x0C3B:
      return masterKeyStep(tlv, "Failed to set TCMACK.");
    case DeviceResult_InjectMasterKey_InjectKeybundle_0x0C3F:
      // The key bundle is the one injection step whose success is reported; the others stay silent
      // on "00".
      if (tlv == "00") return {{.name = onReturnInjectMasterKeyResult, .boolStatus1 = true, .stringData1 = "Success"}};
      return masterKeyStep(tlv, "Failed to inject key bundle.");

    case DeviceResult_ReadTerminalSetting_0x0271:
      return settingResult(onReturnReadTerminalSettingResult, items, tag::kReadSettingStatus, kReadSettingResults);
    case DeviceResult_UpdateTerminalSetting_0x0273:
      return settingResult(onReturnUpdateTerminalSettingResult, items, tag::kUpdateSettingStatus,
                           kUpdateSettingResults);
    case DeviceResult_CAPK_getCAPKList_0x0281:
      return {{.name = onReturnCAPKList, .capks = parseCAPKList(tlv)}};
    case DeviceResult_CAPK_getCAPKDetail_0x0283:
      return {capkDetail(tlv)};
    case DeviceResult_CAPK_findCAPKLocation_0x0285:
      return {{.name = onReturnCAPKLocation, .stringData1 = parseCAPKLocation(tlv)}};
    case DeviceResult_CAPK_updateCAPK_0x0287:
      // A missing status counts as success here.
      return {{.name = onReturnUpdateCAPKResult, .boolStatus1 = isSuccess(items, true)}};
    case DeviceResult_CAPK_getEmvReportList_0x0289:
      return {{.name = onReturnEmvReportList, .dictData = parseEmvReportList(tlv)}};
    case DeviceResult_CAPK_getEmvReport_0x028B:
      return {{.name = onReturnEmvReport, .stringData1 = tlv}};

    case DeviceAck_StartPrintMode_0x0109:
      return printStart(items);
    case DeviceCmd_PrintResult_0x010C:
      return {{.name = onReturnPrintResult, .enumValue1 = printerStatus(items)}};
    case DeviceCmd_PrintDataEnd_0x0118:
      if (!items.contains(tag::kPrintEndReason)) return {};
      // Only "01" means cancelled; any other reason is a normal end.
      return {{.name = items.find(tag::kPrintEndReason) == "01" ? onPrintDataCancelled : onPrintDataEnd}};
    default:
      return {};
  }
}

// One message can hold the outcome of PIN entry as well as that of the card check, and the PIN
// event then goes first.
Callbacks decodeCheckCardResult(const TlvDict& items, const std::optional<Value::Map>& trackPacket) {
  Callbacks events;
  if (const auto code = items.find(tag::kPinEntryStatus)) {
    const auto status = statusAt(items, tag::kPinEntryStatus, kPinResults);
    if (!status) events.push_back(unknownStatus("0102-01-" + *code));
    events.push_back({.name = onReturnPinEntryResult, .enumValue1 = status.value_or(pinCancelled)});
    // Without a PIN entered or bypassed, the card's outcome is withheld. An unknown code such as
    // "09" leads here too: it gives the error "0102-01-09", then pinCancelled, and no card result.
    if (status != pinEntered && status != pinBypassed) return events;
  }
  events.push_back(checkCardOutcome(items, trackPacket));
  return events;
}

Value::Map decodeDeviceInfo(const TlvDict& items) {
  constexpr std::size_t kTracks = 3;
  Value::Map info;
  copyFields(items, kDeviceFields, info);
  copyFields(items, kKsnFields, info);
  // With a coprocessor present, the firmware version is given a second time under a name that
  // tells the two processors apart.
  if (items.contains(tag::kCoprocessorVersion) && items.contains(tag::kFirmwareVersion)) {
    info["mainProcessorVersion"] = hexStringToAscii(textAt(items, tag::kFirmwareVersion));
  }
  addBattery(items, info);
  if (const auto tracks = items.find(tag::kSupportedTracks)) {
    for (std::size_t track = 0; track < kTracks; ++track) {
      // Two characters per track: "010001" means that tracks 1 and 3 are supported. The length is
      // tested first because substr() throws when it starts past the end; a text that is too short
      // reports all three as unsupported. Without the tag no key is set.
      const bool isSupported = tracks->size() >= 2 * kTracks && leadingInteger(tracks->substr(2 * track, 2)) != 0;
      info[fmt::format("isSupportedTrack{}", track + 1)] = isSupported;
    }
  }
  return info;
}

std::vector<std::string> decodeApplicationNames(const TlvDict& items) {
  // The names are separated by zero bytes. The separator needs its explicit length, since a view
  // made from "\0" alone would be empty. The bytes 41 00 42 00 split into "A", "B" and an empty
  // piece, which is erased.
  auto names = split(hexStringToAscii(textAt(items, tag::kApplicationNames)), std::string_view("\0", 1));
  std::erase(names, "");
  return names;
}

std::optional<std::string> decodeInputError(const TlvDict& items) {
  const auto text = items.find(tag::kInputError);
  if (!text) return std::nullopt;
  const int code = hexStringToInt(*text);
  // The table starts at code 1, so code 3 is entry 2, "No Raw Data". Zero and codes past the end
  // get the general wording, but the number is still shown.
  const std::string_view reason =
      code >= 1 && code <= std::ssize(kInputErrors) ? kInputErrors[code - 1] : "Invalid input";
  const Bytes lengths = hexStringToBytes(textAt(items, tag::kExpectedKeyLengths));
  // The first byte is the key's length and the second the KCV's: "1003" reads as 16 and 3. With
  // fewer than two bytes the sentence about lengths is left out.
  if (lengths.size() < 2) return fmt::format("Invalid Input Code {} - {}.", code, reason);
  return fmt::format("Invalid Input Code {} - {} Expected key length is {} byte. Expected KCV length is {} byte.", code,
                     reason, lengths[0], lengths[1]);
}

GlobalEmvEnum decodeCheckCardMode(const TlvDict& items) {
  if (!items.contains(tag::kCheckCardMode)) return missing;
  // A mode that is present but empty or unknown is treated as swipe or insert, so `missing`
  // strictly means that the tag wasn't there.
  return statusAt(items, tag::kCheckCardMode, kCheckCardModes).value_or(modeSwipeOrInsert);
}

// Only the exact text "00" is success; a tag with an empty value is a failure, whatever `ifAbsent`
// says.
bool isSuccess(const TlvDict& items, bool ifAbsent) {
  const auto status = items.find(tag::kStatusResult);
  return status ? *status == "00" : ifAbsent;
}

}  // namespace tessaro::navok

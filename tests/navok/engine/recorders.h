// Delegates that write each call down as a line of text: its name without "on", then its arguments.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tessaro/core/text.h"
#include "tessaro/navok/api/dar_ezude_controller_delegate.h"
#include "tessaro/navok/engine/emv_device_controller_delegate.h"
#include "tessaro/platform/threads/thread.h"

namespace tessaro::navok {

using Lines = std::vector<std::string>;

// Turns calls into plain strings, so that a test can compare a whole conversation, order included,
// in one expectation. The overrides in the derived recorders hand their arguments to note, which
// picks a show overload by type, stores the line and then runs the reaction registered under the
// same name.
class Recorder {
 public:
  // Leaves the list empty, so whatever a test checks next came after this call. Reactions stay
  // registered.
  Lines take() { return std::exchange(lines, {}); }
  bool has(std::string_view start) const { return count(start) > 0; }
  // Matches by prefix, so the start may include arguments, as in "ReturnTransactionResult 0". For
  // the same reason "ReturnEmvReport" also counts the ReturnEmvReportList lines.
  int count(std::string_view start) const {
    return std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(start); });
  }

  Lines lines;
  /// What the application does when the call of that name comes.
  std::map<std::string, std::function<void()>> reactions;

 protected:
  template <typename... Arguments>
  void note(const std::string& name, const Arguments&... arguments) {
    // A failed check names the call but does not end the test, so the line is still recorded.
    EXPECT_TRUE(platform::isMainThread()) << name;
    // The fold begins with the name and adds a space and the shown value per argument, so true
    // gives "ReturnPowerOffIccResult yes". Without arguments the bare name remains, and an empty
    // string leaves a trailing space.
    lines.push_back((name + ... + (" " + show(arguments))));
    // Runs after the line is stored, so calls that the reaction provokes at once are listed behind
    // it. The lookup comes first because operator[] would insert an empty function, and calling
    // that throws. A reaction must not erase or replace its own entry while it runs.
    if (reactions.contains(name)) reactions[name]();
  }

 private:
  static std::string show(const std::string& text) { return text; }
  // A string literal handed to note would convert to bool and land here as "yes", so text has to
  // come as std::string.
  static std::string show(bool flag) { return flag ? "yes" : "no"; }
  // A fixed word, so a list of devices shows how many there are but not which.
  static std::string show(const BluetoothDevice&) { return "device"; }
  static std::string show(const CAPK& key) {
    return join(Lines{key.location, key.rid, key.index, key.size, key.exponent, key.modulus, key.checksum}, "/");
  }
  static std::string show(const std::optional<CAPK>& key) { return key ? show(*key) : "none"; }
  // The value has to hold a map, since the result of map() is dereferenced directly. Entries come
  // in the map's own order, and an empty map gives "{}".
  static std::string show(const Value& dictionary) {
    Lines entries;
    for (const auto& [key, value] : *dictionary.map()) {
      // Flags inside a dictionary read yes or no, like plain arguments; other values, nested maps
      // included, go through description().
      entries.push_back(key + "=" + (value.boolean() ? show(*value.boolean()) : value.description()));
    }
    return "{" + join(entries, " ") + "}";
  }
  // Shows items with the overload for their type, so strings read "[VISA CREDIT, VISA DEBIT]". A
  // comma inside an item looks like a separator.
  template <typename T>
  static std::string show(const std::vector<T>& items) {
    Lines shown;
    for (const T& item : items) shown.push_back(show(item));
    return "[" + join(shown, ", ") + "]";
  }
  // Enumerations, scoped ones too, appear as their numbers. Other arithmetic types do not match
  // here and would fall to the bool overload, so they need a conversion to int first.
  template <typename Number>
    requires std::is_enum_v<Number> || std::same_as<Number, int>
  static std::string show(Number number) {
    return std::to_string(static_cast<int>(number));
  }
};

// Takes the place of the application behind the reader API. Overloaded callbacks are noted under
// one name and so share a reaction; a test has to look at the arguments to tell them apart.
struct ApiRecorder : Recorder, DarEzudeControllerDelegate {
  // The number comes before the text, as in "Error 10 ErrorType_CommLinkUninitialized". Searching
  // for "Error 1" would also find 10 to 14.
  void onError(ErrorType errorType, const std::string& errorMessage) override {
    note("Error", errorType, errorMessage);
  }
  void onInterrupted() override { note("Interrupted"); }
  void onNoDeviceDetected() override { note("NoDeviceDetected"); }
  void onDevicePlugged() override { note("DevicePlugged"); }
  void onDeviceUnplugged() override { note("DeviceUnplugged"); }
  void onDeviceHere(bool isHere) override { note("DeviceHere", isHere); }
  void onBatteryLow(BatteryStatus status) override { note("BatteryLow", status); }
  void onReturnDeviceInfo(const Value& deviceInfo) override { note("ReturnDeviceInfo", deviceInfo); }
  void onReturnKsn(const Value& ksns) override { note("ReturnKsn", ksns); }
  void onWaitingForCard() override { note("WaitingForCard"); }
  // One card check can raise both overloads, "WaitingForCard" and then "WaitingForCard 0", so a
  // test that needs the mode must wait for the longer line.
  void onWaitingForCard(CheckCardMode mode) override { note("WaitingForCard", mode); }
  void onReturnCheckCardResult(CheckCardResult result, const Value& cardData) override {
    note("ReturnCheckCardResult", result, cardData);
  }
  void onReturnCancelCheckCardResult(bool isSuccess) override { note("ReturnCancelCheckCardResult", isSuccess); }
  void onReturnEmvCardDataResult(const std::string& tlv) override { note("ReturnEmvCardDataResult", tlv); }
  void onReturnEmvCardNumber(const std::string& cardNumber) override { note("ReturnEmvCardNumber", cardNumber); }
  void onReturnEmvCardBalance(const std::string& balance) override { note("ReturnEmvCardBalance", balance); }
  void onReturnEmvTransactionLog(const std::vector<std::string>& records) override {
    note("ReturnEmvTransactionLog", records);
  }
  void onReturnEmvLoadLog(const std::vector<std::string>& records) override { note("ReturnEmvLoadLog", records); }
  void onRequestSetAmount() override { note("RequestSetAmount"); }
  void onRequestTerminalTime() override { note("RequestTerminalTime"); }
  void onRequestSelectApplication(const std::vector<std::string>& applications) override {
    note("RequestSelectApplication", applications);
  }
  void onRequestPinEntry() override { note("RequestPinEntry"); }
  void onRequestVerifyID(const std::string& tlv) override { note("RequestVerifyID", tlv); }
  void onRequestFinalConfirm() override { note("RequestFinalConfirm"); }
  void onRequestCheckServerConnectivity() override { note("RequestCheckServerConnectivity"); }
  void onRequestOnlineProcess(const std::string& tlv) override { note("RequestOnlineProcess", tlv); }
  void onRequestDisplayText(DisplayMessage message) override { note("RequestDisplayText", message); }
  void onRequestClearDisplay() override { note("RequestClearDisplay"); }
  void onOnlineProcessDataDetected() override { note("OnlineProcessDataDetected"); }
  void onBatchDataDetected() override { note("BatchDataDetected"); }
  void onReversalDataDetected() override { note("ReversalDataDetected"); }
  void onReturnBatchData(const std::string& tlv) override { note("ReturnBatchData", tlv); }
  void onReturnReversalData(const std::string& tlv) override { note("ReturnReversalData", tlv); }
  void onReturnTransactionResult(TransactionResult result, const Value& data) override {
    note("ReturnTransactionResult", result, data);
  }
  // The length is noted as passed and not counted from atr, so a disagreement between the two
  // stays visible in the line.
  void onReturnPowerOnIccResult(bool isSuccess, const std::string& ksn, const std::string& atr,
                                int atrLength) override {
    note("ReturnPowerOnIccResult", isSuccess, ksn, atr, atrLength);
  }
  void onReturnPowerOffIccResult(bool isSuccess) override { note("ReturnPowerOffIccResult", isSuccess); }
  void onReturnApduResult(bool isSuccess, const std::string& apdu, int apduLength) override {
    note("ReturnApduResult", isSuccess, apdu, apduLength);
  }
  void onReturnApduResultWithPkcs7Padding(bool isSuccess, const std::string& apdu) override {
    note("ReturnApduResultWithPkcs7Padding", isSuccess, apdu);
  }
  void onReturnZoderExchangeApduResult(const std::string& apdu) override {
    note("ReturnZoderExchangeApduResult", apdu);
  }
  void onReturnZoderBatchExchangeApduResult(const Value& answers) override {
    note("ReturnZoderBatchExchangeApduResult", answers);
  }
  void onReturnEncryptPinResult(const Value& data) override { note("ReturnEncryptPinResult", data); }
  // The dictionary overload above uses the same name; its line has braces, while this one has two
  // strings with a space between them.
  void onReturnEncryptPinResult(const std::string& epb, const std::string& ksn) override {
    note("ReturnEncryptPinResult", epb, ksn);
  }
  void onReturnEncryptDataResult(const std::string& encryptedData, const std::string& ksn) override {
    note("ReturnEncryptDataResult", encryptedData, ksn);
  }
  void onReturnEncryptDataResult(const Value& data) override { note("ReturnEncryptDataResult", data); }
  void onReturnInjectMasterKeyResult(bool isSuccess, const std::string& message) override {
    note("ReturnInjectMasterKeyResult", isSuccess, message);
  }
  void onReturnReadTerminalSettingResult(TerminalSettingStatus status, const std::string& tagValue) override {
    note("ReturnReadTerminalSettingResult", status, tagValue);
  }
  void onReturnUpdateTerminalSettingResult(TerminalSettingStatus status) override {
    note("ReturnUpdateTerminalSettingResult", status);
  }
  void onReturnCAPKList(const std::vector<CAPK>& capks) override { note("ReturnCAPKList", capks); }
  void onReturnCAPKDetail(const std::optional<CAPK>& capk) override { note("ReturnCAPKDetail", capk); }
  void onReturnCAPKLocation(const std::string& location) override { note("ReturnCAPKLocation", location); }
  void onReturnUpdateCAPKResult(bool isSuccess) override { note("ReturnUpdateCAPKResult", isSuccess); }
  void onReturnEmvReportList(const Value& reports) override { note("ReturnEmvReportList", reports); }
  void onReturnEmvReport(const std::string& tlv) override { note("ReturnEmvReport", tlv); }
};

/// Mostly the calls that the reader API does not pass on.
struct EngineRecorder : Recorder, EmvDeviceControllerDelegate {
  // Names drop "EmvDevice" as well as "on", and results come as int, so engine lines read like
  // those of the API and the same kind of expectation fits both.
  void onEmvDeviceError(int errorType, const std::string& errorMessage) override {
    note("Error", errorType, errorMessage);
  }
  void onEmvDeviceBatteryLow(int status) override { note("BatteryLow", status); }
  void onEmvDeviceReturnCheckCardResult(int result, const Value& cardData) override {
    note("ReturnCheckCardResult", result, cardData);
  }
  // Has a name apart from the card check's, so a test can see which of the two requests a swipe
  // has answered.
  void onEmvDeviceReturnMagStripeCardNumber(int result, const std::string& cardNumber) override {
    note("ReturnMagStripeCardNumber", result, cardNumber);
  }
  void onEmvDeviceRequestPinEntry(int keySource) override { note("RequestPinEntry", keySource); }
  void onEmvDeviceReturnEnableInputAmountResult(bool isSuccess) override {
    note("ReturnEnableInputAmountResult", isSuccess);
  }
  void onEmvDeviceReturnDisableInputAmountResult(bool isSuccess) override {
    note("ReturnDisableInputAmountResult", isSuccess);
  }
  void onEmvDeviceReturnAmount(const std::string& amount, const std::string& currencyCode) override {
    note("ReturnAmount", amount, currencyCode);
  }
  void onEmvDeviceReturnAmount(const Value& data) override { note("ReturnAmount", data); }
  void onEmvDeviceReturnAmountConfirmResult(bool isConfirmed) override {
    note("ReturnAmountConfirmResult", isConfirmed);
  }
  void onEmvDeviceReturnPinEntryResult(int result, const Value& data) override {
    note("ReturnPinEntryResult", result, data);
  }
  void onEmvDeviceReturnPinEntryResult(int result, const std::string& epb, const std::string& ksn) override {
    note("ReturnPinEntryResult", result, epb, ksn);
  }
  void onEmvDeviceReturnPhoneNumber(int result, const std::string& phoneNumber) override {
    note("ReturnPhoneNumber", result, phoneNumber);
  }
  void onEmvDeviceReturnInjectSessionKeyResult(bool isSuccess, const std::string& message) override {
    note("ReturnInjectSessionKeyResult", isSuccess, message);
  }
  // The first request for receipt 0 reads "RequestPrintData 0 no". A reaction under this name is
  // the place to hand over the receipt.
  void onEmvDeviceRequestPrintData(int receiptIndex, bool isReprint) override {
    note("RequestPrintData", receiptIndex, isReprint);
  }
  void onEmvDeviceReturnPrintResult(int result) override { note("ReturnPrintResult", result); }
  void onEmvDeviceWaitingReprintOrPrintNext() override { note("WaitingReprintOrPrintNext"); }
  void onEmvDevicePrintDataEnd() override { note("PrintDataEnd"); }
  void onEmvDevicePrintDataCancelled() override { note("PrintDataCancelled"); }
  void onEmvDeviceReturnEnableBluetoothByAudioResult(bool isSuccess) override {
    note("ReturnEnableBluetoothByAudioResult", isSuccess);
  }
  void onEmvDeviceReturnDisableBluetoothByAudioResult(bool isSuccess) override {
    note("ReturnDisableBluetoothByAudioResult", isSuccess);
  }
  void onEmvDeviceBTv2Disconnected() override { note("BTv2Disconnected"); }
  void onEmvDeviceBTv4DeviceListRefresh(const std::vector<BluetoothDevice>& devices) override {
    note("BTv4DeviceListRefresh", devices);
  }
  void onEmvDeviceBTv4ScanTimeout() override { note("BTv4ScanTimeout"); }
  void onEmvDeviceBTv4ConnectTimeout() override { note("BTv4ConnectTimeout"); }
  using EmvDeviceControllerDelegate::onEmvDeviceBTv4Connected;
  // Overriding one overload hides the others of that name, so the using-declaration above keeps
  // them visible. Just the call without arguments is noted.
  void onEmvDeviceBTv4Connected() override { note("BTv4Connected"); }
  void onEmvDeviceBTv4Disconnected() override { note("BTv4Disconnected"); }
};

}  // namespace tessaro::navok

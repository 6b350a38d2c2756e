// What the engine tells its owner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tessaro/navok/engine/callback.h"

namespace tessaro::navok {

/// Every call comes on the main thread with no lock held: for each event the generic callback, then its typed calls.
/// Presence, KSN, card power-on, APDU, NFC and terminal-setting results have no typed call. An `int` that stands for
/// an enumerated value is what `convertGlobalEmvEnumToEmvDeviceEnum` gives.
class EmvDeviceControllerDelegate {
 public:
  virtual ~EmvDeviceControllerDelegate() = default;

  virtual void onEmvDeviceGenericCallback(const Callback& /*callback*/) {}

  virtual void onEmvDeviceError(int /*errorType*/, const std::string& /*errorMessage*/) {}
  virtual void onEmvDeviceBatteryLow(int /*status*/) {}
  virtual void onEmvDeviceAudioInterrupted() {}
  virtual void onEmvDeviceNoDeviceDetected() {}
  virtual void onEmvDeviceDevicePlugged() {}
  virtual void onEmvDeviceDeviceUnplugged() {}
  virtual void onEmvDeviceReturnDeviceInfo(const Value& /*deviceInfo*/) {}

  // Cards.
  virtual void onEmvDeviceWaitingForCard() {}
  virtual void onEmvDeviceWaitingForCard(int /*mode*/) {}
  virtual void onEmvDeviceReturnCheckCardResult(int /*result*/, const Value& /*cardData*/) {}
  virtual void onEmvDeviceReturnMagStripeCardNumber(int /*result*/, const std::string& /*cardNumber*/) {}
  virtual void onEmvDeviceReturnCancelCheckCardResult(bool /*isSuccess*/) {}
  virtual void onEmvDeviceReturnEmvCardDataResult(const std::string& /*tlv*/) {}
  virtual void onEmvDeviceReturnEmvCardNumber(const std::string& /*cardNumber*/) {}
  virtual void onEmvDeviceReturnEmvCardBalance(const std::string& /*balance*/) {}
  virtual void onEmvDeviceReturnEmvTransactionLog(const std::vector<std::string>& /*records*/) {}
  virtual void onEmvDeviceReturnEmvLoadLog(const std::vector<std::string>& /*records*/) {}
  virtual void onEmvDeviceReturnPowerOffIccResult(bool /*isSuccess*/) {}
  virtual void onEmvDeviceReturnZoderExchangeApduResult(const std::string& /*apdu*/) {}
  virtual void onEmvDeviceReturnZoderBatchExchangeApduResult(const Value& /*answers*/) {}

  // A chip transaction.
  virtual void onEmvDeviceRequestSetAmount() {}
  virtual void onEmvDeviceRequestConfirmAmount() {}
  virtual void onEmvDeviceRequestTerminalTime() {}
  virtual void onEmvDeviceRequestSelectApplication(const std::vector<std::string>& /*applications*/) {}
  virtual void onEmvDeviceRequestPinEntry(int /*keySource*/) {}
  virtual void onEmvDeviceRequestVerifyID(const std::string& /*tlv*/) {}
  virtual void onEmvDeviceRequestFinalConfirm() {}
  virtual void onEmvDeviceRequestCheckServerConnectivity() {}
  virtual void onEmvDeviceRequestOnlineProcess(const std::string& /*tlv*/) {}
  virtual void onEmvDeviceRequestDisplayText(int /*message*/) {}
  virtual void onEmvDeviceRequestClearDisplay() {}
  virtual void onEmvDeviceOnlineProcessDataDetected() {}
  virtual void onEmvDeviceBatchDataDetected() {}
  virtual void onEmvDeviceReversalDataDetected() {}
  virtual void onEmvDeviceReturnBatchData(const std::string& /*tlv*/) {}
  virtual void onEmvDeviceReturnReversalData(const std::string& /*tlv*/) {}
  virtual void onEmvDeviceReturnTransactionResult(int /*result*/, const Value& /*data*/) {}

  // The reader's keypad.
  virtual void onEmvDeviceReturnEnableInputAmountResult(bool /*isSuccess*/) {}
  virtual void onEmvDeviceReturnDisableInputAmountResult(bool /*isSuccess*/) {}
  virtual void onEmvDeviceReturnAmount(const std::string& /*amount*/, const std::string& /*currencyCode*/) {}
  virtual void onEmvDeviceReturnAmount(const Value& /*data*/) {}
  virtual void onEmvDeviceReturnAmountConfirmResult(bool /*isConfirmed*/) {}
  virtual void onEmvDeviceReturnPinEntryResult(int /*result*/, const Value& /*data*/) {}
  virtual void onEmvDeviceReturnPinEntryResult(int /*result*/, const std::string& /*epb*/, const std::string& /*ksn*/) {
  }
  virtual void onEmvDeviceReturnPhoneNumber(int /*result*/, const std::string& /*phoneNumber*/) {}

  // Encryption, keys and reports.
  virtual void onEmvDeviceReturnEncryptPinResult(const Value& /*data*/) {}
  virtual void onEmvDeviceReturnEncryptPinResult(const std::string& /*epb*/, const std::string& /*ksn*/) {}
  virtual void onEmvDeviceReturnEncryptDataResult(const Value& /*data*/) {}
  virtual void onEmvDeviceReturnInjectSessionKeyResult(bool /*isSuccess*/, const std::string& /*message*/) {}
  virtual void onEmvDeviceReturnInjectMasterKeyResult(bool /*isSuccess*/, const std::string& /*message*/) {}
  virtual void onEmvDeviceReturnKeyExchangeResult(const std::string& /*data*/) {}
  virtual void onEmvDeviceReturnCAPKList(const std::vector<CAPK>& /*capks*/) {}
  virtual void onEmvDeviceReturnCAPKDetail(const std::optional<CAPK>& /*capk*/) {}
  virtual void onEmvDeviceReturnCAPKLocation(const std::string& /*location*/) {}
  virtual void onEmvDeviceReturnUpdateCAPKResult(bool /*isSuccess*/) {}
  virtual void onEmvDeviceReturnEmvReportList(const Value& /*reports*/) {}
  virtual void onEmvDeviceReturnEmvReport(const std::string& /*tlv*/) {}

  // Printing.
  virtual void onEmvDeviceRequestPrintData(int /*receiptIndex*/, bool /*isReprint*/) {}
  virtual void onEmvDeviceReturnPrintResult(int /*result*/) {}
  virtual void onEmvDeviceWaitingReprintOrPrintNext() {}
  virtual void onEmvDevicePrintDataEnd() {}
  virtual void onEmvDevicePrintDataCancelled() {}

  // Bluetooth.
  virtual void onEmvDeviceRequestEnableBluetoothInSettings() {}
  virtual void onEmvDeviceReturnEnableBluetoothByAudioResult(bool /*isSuccess*/) {}
  virtual void onEmvDeviceReturnDisableBluetoothByAudioResult(bool /*isSuccess*/) {}
  virtual void onEmvDeviceBTv2DeviceListRefresh(const std::vector<BluetoothDevice>& /*devices*/) {}
  virtual void onEmvDeviceBTv2ScanTimeout() {}
  virtual void onEmvDeviceBTv2Connected() {}
  virtual void onEmvDeviceBTv2Connected(const BluetoothDevice& /*device*/) {}
  virtual void onEmvDeviceBTv2Disconnected() {}
  virtual void onEmvDeviceBTv4DeviceListRefresh(const std::vector<BluetoothDevice>& /*devices*/) {}
  virtual void onEmvDeviceBTv4ScanTimeout() {}
  virtual void onEmvDeviceBTv4ConnectTimeout() {}
  virtual void onEmvDeviceBTv4Connected() {}
  virtual void onEmvDeviceBTv4Connected(const BluetoothDevice& /*device*/) {}
  virtual void onEmvDeviceBTv4Disconnected() {}
};

}  // namespace tessaro::navok

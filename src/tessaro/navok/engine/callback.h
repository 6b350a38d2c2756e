// One event of the engine with its data: what both engines produce and the generic callback carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/value.h"
#include "tessaro/navok/engine/capk.h"
#include "tessaro/navok/engine/global_emv_enum.h"
#include "tessaro/navok/transport/bluetooth.h"

namespace tessaro::navok {

enum class CallbackName {
  onBatteryLow,
  onError,
  onWaitingForCard,
  onReturnCheckCardResult,
  onReturnMagStripeCardNumber,
  onReturnCancelCheckCardResult,
  onRequestDisplayText,
  onRequestClearDisplay,
  onRequestTerminalTime,
  onRequestSetAmount,
  onRequestConfirmAmount,
  onReturnAmountConfirmResult,
  onReturnAmount,
  onReturnEnableInputAmountResult,
  onReturnDisableInputAmountResult,
  onRequestSelectApplication,
  onRequestPinEntry,
  onReturnPinEntryResult,
  onRequestFinalConfirm,
  onRequestVerifyID,
  onRequestCheckServerConnectivity,
  onRequestOnlineProcess,
  onReturnReversalData,
  onReturnBatchData,
  onOnlineProcessDataDetected,
  onBatchDataDetected,
  onReversalDataDetected,
  onReturnTransactionResult,
  onReturnDeviceHere,
  onReturnDeviceInfo,
  onReturnKsn,
  onReturnPowerOnIccResult,
  onReturnPowerOffIccResult,
  onReturnApduResult,
  onReturnZoderExchangeApduResult,
  onReturnZoderBatchExchangeApduResult,
  onReturnEncryptPinResult,
  onReturnEncryptDataResult,
  onReturnPowerOnNfcResult,
  onReturnPowerOffNfcResult,
  onReturnNfcDataResult,
  onReturnNfcFelicaDataResult,
  onReturnEmvCardDataResult,
  onReturnEmvCardNumber,
  onReturnEmvCardBalance,
  onReturnEmvTransactionLog,
  onReturnEmvLoadLog,
  onReturnReadTerminalSettingResult,
  onReturnUpdateTerminalSettingResult,
  onReturnPhoneNumber,
  onReturnInjectSessionKeyResult,
  onReturnInjectMasterKeyResult,
  onReturnKeyExchangeResult,
  onReturnCAPKList,
  onReturnCAPKDetail,
  onReturnCAPKLocation,
  onReturnUpdateCAPKResult,
  onReturnEmvReportList,
  onReturnEmvReport,
  onReturnEnableBluetoothByAudioResult,
  onReturnDisableBluetoothByAudioResult,
  onRequestPrintData,
  onReturnPrintResult,
  onWaitingReprintOrPrintNext,
  onPrintDataEnd,
  onPrintDataCancelled,
  onAudioInterrupted,
  onAudioNoDeviceDetected,
  onAudioPlugged,
  onAudioUnplugged,
  onBTv2DeviceListRefresh,
  onBTv2Connected,
  onBTv2Disconnected,
  onBTv2ScanTimeout,
  onBTv4DeviceListRefresh,
  onBTv4Connected,
  onBTv4Disconnected,
  onBTv4ScanTimeout,
  onBTv4ConnectTimeout,
  onRequestEnableBluetoothInSettings,
};

/// The enumerator's own spelling, for logs.
std::string_view eventName(CallbackName name);

/// Which fields an event fills shows in the typed call that `EmvDeviceControllerDelegate` gets for it. Of the events
/// that have no typed call, a card's power-on carries the KSN in `stringData1` and the ATR in `stringData2`, and an
/// APDU answer carries its padding in `enumValue1`.
struct Callback {
  CallbackName name{};
  GlobalEmvEnum enumValue1 = GlobalEmvEnum::missing;
  GlobalEmvEnum enumValue2 = GlobalEmvEnum::missing;
  bool boolStatus1 = false;
  std::string stringData1{};
  std::string stringData2{};
  int intValue1 = 0;
  Value::Map dictData{};
  /// Application names or log records.
  std::vector<std::string> arrayData1{};
  /// A key list, or the one key that was asked for.
  std::vector<CAPK> capks{};
  /// The devices that a scan found, or the one that connected.
  std::vector<BluetoothDevice> devices{};
  std::string encryptionMethod{};
};

inline Callback errorCallback(GlobalEmvEnum type, std::string_view message) {
  return {.name = CallbackName::onError, .enumValue1 = type, .stringData1 = std::string(message)};
}

/// A request for a card that names no mode means "swipe or insert".
inline GlobalEmvEnum checkCardModeOf(const Callback& waiting) {
  return waiting.enumValue1 == GlobalEmvEnum::missing ? GlobalEmvEnum::modeSwipeOrInsert : waiting.enumValue1;
}

/// For the events that carry one key or one device, if any.
template <typename T>
std::optional<T> firstOf(const std::vector<T>& items) {
  return items.empty() ? std::nullopt : std::optional(items.front());
}

}  // namespace tessaro::navok

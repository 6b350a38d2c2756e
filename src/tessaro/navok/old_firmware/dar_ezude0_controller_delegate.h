// What the engine for old firmware tells its owner.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/value.h"
#include "tessaro/navok/engine/capk.h"
#include "tessaro/navok/engine/global_emv_enum.h"

namespace tessaro::navok {

/// Every call comes on the main thread, in the order of the events. The stack's lock is held, because the owner is the
/// other engine and not the application. Data is upper-case hexadecimal text.
class DarEzude0ControllerDelegate {
 public:
  virtual ~DarEzude0ControllerDelegate() = default;

  // The link and the reader.
  virtual void onDarEzude0Error(GlobalEmvEnum /*type*/, const std::string& /*message*/) {}
  virtual void onDarEzude0Interrupted() {}
  virtual void onDarEzude0NoDeviceDetected() {}
  virtual void onDarEzude0DevicePlugged() {}
  virtual void onDarEzude0DeviceUnplugged() {}
  virtual void onDarEzude0DeviceHere(bool /*isHere*/) {}
  virtual void onDarEzude0BatteryLow(GlobalEmvEnum /*status*/) {}
  virtual void onDarEzude0ReturnDeviceInfo(const Value::Map& /*info*/) {}
  virtual void onDarEzude0ReturnKsn(const Value::Map& /*ksns*/) {}

  // Cards.
  virtual void onDarEzude0WaitingForCard() {}
  virtual void onDarEzude0ReturnCheckCardResult(GlobalEmvEnum /*result*/, const Value::Map& /*cardData*/) {}
  virtual void onDarEzude0ReturnCancelCheckCardResult(bool /*isSuccess*/) {}
  virtual void onDarEzude0ReturnEmvCardDataResult(const std::string& /*tlv*/) {}
  virtual void onDarEzude0ReturnEmvCardNumber(const std::string& /*number*/) {}

  // A chip transaction.
  virtual void onDarEzude0RequestSetAmount() {}
  virtual void onDarEzude0RequestTerminalTime() {}
  virtual void onDarEzude0RequestSelectApplication(const std::vector<std::string>& /*names*/) {}
  virtual void onDarEzude0RequestPinEntry() {}
  virtual void onDarEzude0RequestVerifyID(const std::string& /*tlv*/) {}
  virtual void onDarEzude0RequestFinalConfirm() {}
  virtual void onDarEzude0RequestCheckServerConnectivity() {}
  virtual void onDarEzude0RequestOnlineProcess(const std::string& /*tlv*/) {}
  virtual void onDarEzude0RequestAdviceProcess(const std::string& /*advice*/) {}
  virtual void onDarEzude0RequestReferProcess(const std::string& /*referral*/) {}
  virtual void onDarEzude0RequestDisplayText(GlobalEmvEnum /*message*/) {}
  virtual void onDarEzude0RequestClearDisplay() {}
  virtual void onDarEzude0ReturnBatchData(const std::string& /*tlv*/) {}
  virtual void onDarEzude0ReturnReversalData(const std::string& /*tlv*/) {}
  virtual void onDarEzude0ReturnTransactionLog(const std::string& /*log*/) {}
  virtual void onDarEzude0ReturnTransactionResult(GlobalEmvEnum /*result*/, const Value::Map& /*data*/) {}

  // Direct access to a card.
  virtual void onDarEzude0ReturnPowerOnIccResult(bool /*isSuccess*/, const std::string& /*ksn*/,
                                                 const std::string& /*atr*/, int /*atrLength*/) {}
  virtual void onDarEzude0ReturnPowerOffIccResult(bool /*isSuccess*/) {}
  virtual void onDarEzude0ReturnApduResult(bool /*isSuccess*/, const std::string& /*apdu*/, int /*apduLength*/) {}
  virtual void onDarEzude0ReturnApduResultWithPkcs7Padding(bool /*isSuccess*/, const std::string& /*apdu*/) {}
  virtual void onDarEzude0ReturnPowerOnNfcResult(bool /*isSuccess*/, const std::string& /*response*/, int /*length*/) {}
  virtual void onDarEzude0ReturnPowerOffNfcResult(bool /*isSuccess*/) {}
  virtual void onDarEzude0ReturnNfcDataResult(GlobalEmvEnum /*result*/, const std::string& /*data*/, int /*length*/) {}
  virtual void onDarEzude0ReturnFelicaCardDataResult(GlobalEmvEnum /*result*/, const std::string& /*data*/) {}
  virtual void onDarEzude0ReturnZoderExchangeApduResult(const std::string& /*apdu*/) {}
  virtual void onDarEzude0ReturnZoderBatchExchangeApduResult(const Value::Map& /*answers*/) {}

  // Encryption, settings, keys and reports.
  virtual void onDarEzude0ReturnEncryptPinResult(const std::string& /*pinBlock*/, const std::string& /*ksn*/) {}
  virtual void onDarEzude0ReturnEncryptDataResult(const std::string& /*data*/, const std::string& /*ksn*/) {}
  virtual void onDarEzude0ReturnReadTerminalSettingResult(GlobalEmvEnum /*result*/, const std::string& /*tagValue*/) {}
  virtual void onDarEzude0ReturnUpdateTerminalSettingResult(GlobalEmvEnum /*result*/) {}
  virtual void onDarEzude0ReturnCAPKList(const std::vector<CAPK>& /*keys*/) {}
  virtual void onDarEzude0ReturnCAPKDetail(const std::optional<CAPK>& /*key*/) {}
  virtual void onDarEzude0ReturnCAPKLocation(const std::string& /*location*/) {}
  virtual void onDarEzude0ReturnUpdateCAPKResult(bool /*isSuccess*/) {}
  virtual void onDarEzude0ReturnEmvReportList(const Value::Map& /*reports*/) {}
  virtual void onDarEzude0ReturnEmvReport(const std::string& /*tlv*/) {}
};

}  // namespace tessaro::navok

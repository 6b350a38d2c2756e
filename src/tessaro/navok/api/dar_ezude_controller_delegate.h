// What the reader API tells the application.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/value.h"
#include "tessaro/navok/api/dar_ezude_enums.h"
#include "tessaro/navok/engine/capk.h"

namespace tessaro::navok {

/// Every call comes on the main thread, in the order of the events and with no lock held. TLV data, APDUs, keys and
/// KSNs are upper-case hexadecimal text. Where an event has two forms, both are called.
class DarEzudeControllerDelegate {
 public:
  virtual ~DarEzudeControllerDelegate() = default;

  // The link and the reader.
  virtual void onError(ErrorType /*errorType*/, const std::string& /*errorMessage*/) {}
  virtual void onInterrupted() {}
  virtual void onNoDeviceDetected() {}
  virtual void onDevicePlugged() {}
  virtual void onDeviceUnplugged() {}
  virtual void onDeviceHere(bool /*isHere*/) {}
  virtual void onBatteryLow(BatteryStatus /*status*/) {}
  virtual void onReturnDeviceInfo(const Value& /*deviceInfo*/) {}
  virtual void onReturnKsn(const Value& /*ksns*/) {}

  // Cards.
  virtual void onWaitingForCard() {}
  virtual void onWaitingForCard(CheckCardMode /*mode*/) {}
  /// A card check that times out gives `noCard`, not an error.
  virtual void onReturnCheckCardResult(CheckCardResult /*result*/, const Value& /*cardData*/) {}
  virtual void onReturnCancelCheckCardResult(bool /*isSuccess*/) {}
  virtual void onReturnEmvCardDataResult(const std::string& /*tlv*/) {}
  virtual void onReturnEmvCardNumber(const std::string& /*cardNumber*/) {}
  virtual void onReturnEmvCardBalance(const std::string& /*balance*/) {}
  virtual void onReturnEmvTransactionLog(const std::vector<std::string>& /*records*/) {}
  virtual void onReturnEmvLoadLog(const std::vector<std::string>& /*records*/) {}

  // The reader's requests during a chip transaction. Each but the display's needs its answer.
  virtual void onRequestSetAmount() {}
  virtual void onRequestTerminalTime() {}
  virtual void onRequestSelectApplication(const std::vector<std::string>& /*applications*/) {}
  virtual void onRequestPinEntry() {}
  virtual void onRequestVerifyID(const std::string& /*tlv*/) {}
  virtual void onRequestFinalConfirm() {}
  virtual void onRequestCheckServerConnectivity() {}
  virtual void onRequestOnlineProcess(const std::string& /*tlv*/) {}
  virtual void onRequestDisplayText(DisplayMessage /*message*/) {}
  virtual void onRequestClearDisplay() {}

  // The outcome of a chip transaction. A "detected" notice comes, once, when its data begins to arrive.
  virtual void onOnlineProcessDataDetected() {}
  virtual void onBatchDataDetected() {}
  virtual void onReversalDataDetected() {}
  virtual void onReturnBatchData(const std::string& /*tlv*/) {}
  virtual void onReturnReversalData(const std::string& /*tlv*/) {}
  virtual void onReturnTransactionResult(TransactionResult /*result*/, const Value& /*data*/) {}

  // Direct access to a chip.
  virtual void onReturnPowerOnIccResult(bool /*isSuccess*/, const std::string& /*ksn*/, const std::string& /*atr*/,
                                        int /*atrLength*/) {}
  virtual void onReturnPowerOffIccResult(bool /*isSuccess*/) {}
  virtual void onReturnApduResult(bool /*isSuccess*/, const std::string& /*apdu*/, int /*apduLength*/) {}
  virtual void onReturnApduResultWithPkcs7Padding(bool /*isSuccess*/, const std::string& /*apdu*/) {}
  virtual void onReturnZoderExchangeApduResult(const std::string& /*apdu*/) {}
  virtual void onReturnZoderBatchExchangeApduResult(const Value& /*answers*/) {}

  // Encryption.
  virtual void onReturnEncryptPinResult(const Value& /*data*/) {}
  virtual void onReturnEncryptPinResult(const std::string& /*epb*/, const std::string& /*ksn*/) {}
  virtual void onReturnEncryptDataResult(const std::string& /*encryptedData*/, const std::string& /*ksn*/) {}
  virtual void onReturnEncryptDataResult(const Value& /*data*/) {}
  virtual void onReturnInjectMasterKeyResult(bool /*isSuccess*/, const std::string& /*message*/) {}

  // Settings, keys and reports.
  virtual void onReturnReadTerminalSettingResult(TerminalSettingStatus /*status*/, const std::string& /*tagValue*/) {}
  virtual void onReturnUpdateTerminalSettingResult(TerminalSettingStatus /*status*/) {}
  virtual void onReturnCAPKList(const std::vector<CAPK>& /*capks*/) {}
  virtual void onReturnCAPKDetail(const std::optional<CAPK>& /*capk*/) {}
  virtual void onReturnCAPKLocation(const std::string& /*location*/) {}
  virtual void onReturnUpdateCAPKResult(bool /*isSuccess*/) {}
  virtual void onReturnEmvReportList(const Value& /*reports*/) {}
  virtual void onReturnEmvReport(const std::string& /*tlv*/) {}
};

}  // namespace tessaro::navok

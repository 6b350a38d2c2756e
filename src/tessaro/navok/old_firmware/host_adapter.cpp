/*
 * Turns each delegate call from the controller for old firmware into one Callback record and
 * raises it at the engine host. The record is generic: a name says what happened, and numbered
 * enum, flag, string and integer fields carry the arguments, so the choice of field is the
 * contract with whoever reads it. The factory at the end builds the adapter and its controller as
 * one object with a single lifetime, sets the adapter as the controller's delegate and hands out
 * the controller as the engine. The host is held weakly, and calls that come after it is gone are
 * dropped.
 */
#include "tessaro/navok/old_firmware/host_adapter.h"

#include "tessaro/navok/old_firmware/dar_ezude0_controller.h"

namespace tessaro::navok {
namespace {

using enum CallbackName;

/// Advice, referrals and the transaction log have no counterpart in the host, and are dropped.
class HostAdapter : public DarEzude0ControllerDelegate {
 public:
  // Takes only a weak reference, so the adapter never keeps the host alive.
  explicit HostAdapter(std::weak_ptr<EngineHost> host) : host_(std::move(host)) {}

  // The fields are set by designated initializers, which C++ requires in the order in which
  // Callback declares them. Fields left out keep their defaults.
  void onDarEzude0Error(GlobalEmvEnum type, const std::string& message) override {
    raise({.name = onError, .enumValue1 = type, .stringData1 = message});
  }
  void onDarEzude0Interrupted() override { raise({.name = onAudioInterrupted}); }
  void onDarEzude0NoDeviceDetected() override { raise({.name = onAudioNoDeviceDetected}); }
  void onDarEzude0DevicePlugged() override { raise({.name = onAudioPlugged}); }
  void onDarEzude0DeviceUnplugged() override { raise({.name = onAudioUnplugged}); }
  void onDarEzude0DeviceHere(bool isHere) override { raise({.name = onReturnDeviceHere, .boolStatus1 = isHere}); }
  void onDarEzude0BatteryLow(GlobalEmvEnum status) override { raise({.name = onBatteryLow, .enumValue1 = status}); }
  void onDarEzude0ReturnDeviceInfo(const Value::Map& info) override {
    raise({.name = onReturnDeviceInfo, .dictData = info});
  }
  void onDarEzude0ReturnKsn(const Value::Map& ksns) override { raise({.name = onReturnKsn, .dictData = ksns}); }

  // The delegate call carries no card mode, so the host is always told swipe or insert.
  void onDarEzude0WaitingForCard() override {
    raise({.name = onWaitingForCard, .enumValue1 = GlobalEmvEnum::modeSwipeOrInsert});
  }
  // The outcome goes in enumValue1 and the card's fields in dictData, the same layout as for
  // onDarEzude0ReturnTransactionResult.
  void onDarEzude0ReturnCheckCardResult(GlobalEmvEnum result, const Value::Map& cardData) override {
    raise({.name = onReturnCheckCardResult, .enumValue1 = result, .dictData = cardData});
  }
  void onDarEzude0ReturnCancelCheckCardResult(bool isSuccess) override {
    raise({.name = onReturnCancelCheckCardResult, .boolStatus1 = isSuccess});
  }
  void onDarEzude0ReturnEmvCardDataResult(const std::string& tlv) override {
    raise({.name = onReturnEmvCardDataResult, .stringData1 = tlv});
  }
  void onDarEzude0ReturnEmvCardNumber(const std::string& number) override {
    raise({.name = onReturnEmvCardNumber, .stringData1 = number});
  }

  void onDarEzude0RequestSetAmount() override { raise({.name = onRequestSetAmount}); }
  void onDarEzude0RequestTerminalTime() override { raise({.name = onRequestTerminalTime}); }
  void onDarEzude0RequestSelectApplication(const std::vector<std::string>& names) override {
    raise({.name = onRequestSelectApplication, .arrayData1 = names});
  }
  void onDarEzude0RequestPinEntry() override { raise({.name = onRequestPinEntry}); }
  void onDarEzude0RequestVerifyID(const std::string& tlv) override {
    raise({.name = onRequestVerifyID, .stringData1 = tlv});
  }
  void onDarEzude0RequestFinalConfirm() override { raise({.name = onRequestFinalConfirm}); }
  void onDarEzude0RequestCheckServerConnectivity() override { raise({.name = onRequestCheckServerConnectivity}); }
  void onDarEzude0RequestOnlineProcess(const std::string& tlv) override {
    raise({.name = onRequestOnlineProcess, .stringData1 = tlv});
  }
  void onDarEzude0RequestDisplayText(GlobalEmvEnum message) override {
    raise({.name = onRequestDisplayText, .enumValue1 = message});
  }
  void onDarEzude0RequestClearDisplay() override { raise({.name = onRequestClearDisplay}); }
  void onDarEzude0ReturnBatchData(const std::string& tlv) override {
    raise({.name = onReturnBatchData, .stringData1 = tlv});
  }
  void onDarEzude0ReturnReversalData(const std::string& tlv) override {
    raise({.name = onReturnReversalData, .stringData1 = tlv});
  }
  void onDarEzude0ReturnTransactionResult(GlobalEmvEnum result, const Value::Map& data) override {
    raise({.name = onReturnTransactionResult, .enumValue1 = result, .dictData = data});
  }

  // The two strings differ only by position: the KSN is stringData1 and the ATR stringData2.
  // Swapping them would still compile.
  void onDarEzude0ReturnPowerOnIccResult(bool isSuccess, const std::string& ksn, const std::string& atr,
                                         int atrLength) override {
    raise({.name = onReturnPowerOnIccResult,
           .boolStatus1 = isSuccess,
           .stringData1 = ksn,
           .stringData2 = atr,
           .intValue1 = atrLength});
  }
  void onDarEzude0ReturnPowerOffIccResult(bool isSuccess) override {
    raise({.name = onReturnPowerOffIccResult, .boolStatus1 = isSuccess});
  }
  // Shares its callback name with the PKCS #7 variant below; enumValue1 tells the host which
  // padding applies, while success is in boolStatus1.
  void onDarEzude0ReturnApduResult(bool isSuccess, const std::string& apdu, int apduLength) override {
    raise({.name = onReturnApduResult,
           .enumValue1 = GlobalEmvEnum::paddingNone,
           .boolStatus1 = isSuccess,
           .stringData1 = apdu,
           .intValue1 = apduLength});
  }
  // This variant receives no length, so intValue1 stays at its default and must not be read as the
  // size of the APDU.
  void onDarEzude0ReturnApduResultWithPkcs7Padding(bool isSuccess, const std::string& apdu) override {
    raise({.name = onReturnApduResult,
           .enumValue1 = GlobalEmvEnum::paddingPkcs7,
           .boolStatus1 = isSuccess,
           .stringData1 = apdu});
  }
  void onDarEzude0ReturnPowerOnNfcResult(bool isSuccess, const std::string& response, int length) override {
    raise({.name = onReturnPowerOnNfcResult, .boolStatus1 = isSuccess, .stringData1 = response, .intValue1 = length});
  }
  void onDarEzude0ReturnPowerOffNfcResult(bool isSuccess) override {
    raise({.name = onReturnPowerOffNfcResult, .boolStatus1 = isSuccess});
  }
  // As with the APDU results, enumValue1 holds the padding, which moves the result itself to
  // enumValue2.
  void onDarEzude0ReturnNfcDataResult(GlobalEmvEnum result, const std::string& data, int length) override {
    raise({.name = onReturnNfcDataResult,
           .enumValue1 = GlobalEmvEnum::paddingNone,
           .enumValue2 = result,
           .stringData1 = data,
           .intValue1 = length});
  }
  // Reduces the result to two values: zero stays zero, and every other result becomes the value
  // one above zero. The host therefore learns whether the result was zero, but not which other one
  // it was.
  void onDarEzude0ReturnFelicaCardDataResult(GlobalEmvEnum result, const std::string& data) override {
    raise({.name = onReturnNfcFelicaDataResult,
           .enumValue1 = GlobalEmvEnum::zero + (result == GlobalEmvEnum::zero ? 0 : 1),
           .stringData1 = data});
  }
  void onDarEzude0ReturnZoderExchangeApduResult(const std::string& apdu) override {
    raise({.name = onReturnZoderExchangeApduResult, .stringData1 = apdu});
  }
  void onDarEzude0ReturnZoderBatchExchangeApduResult(const Value::Map& answers) override {
    raise({.name = onReturnZoderBatchExchangeApduResult, .dictData = answers});
  }

  // Encrypted data comes first and the KSN second, here and in onDarEzude0ReturnEncryptDataResult.
  void onDarEzude0ReturnEncryptPinResult(const std::string& pinBlock, const std::string& ksn) override {
    raise({.name = onReturnEncryptPinResult, .stringData1 = pinBlock, .stringData2 = ksn});
  }
  void onDarEzude0ReturnEncryptDataResult(const std::string& data, const std::string& ksn) override {
    raise({.name = onReturnEncryptDataResult, .stringData1 = data, .stringData2 = ksn});
  }
  void onDarEzude0ReturnReadTerminalSettingResult(GlobalEmvEnum result, const std::string& tagValue) override {
    raise({.name = onReturnReadTerminalSettingResult, .enumValue1 = result, .stringData1 = tagValue});
  }
  void onDarEzude0ReturnUpdateTerminalSettingResult(GlobalEmvEnum result) override {
    raise({.name = onReturnUpdateTerminalSettingResult, .enumValue1 = result});
  }
  void onDarEzude0ReturnCAPKList(const std::vector<CAPK>& keys) override {
    raise({.name = onReturnCAPKList, .capks = keys});
  }
  // Uses the same list field as the key list: one element when the key was found, and an empty
  // list when there is none.
  void onDarEzude0ReturnCAPKDetail(const std::optional<CAPK>& key) override {
    raise({.name = onReturnCAPKDetail, .capks = key ? std::vector{*key} : std::vector<CAPK>()});
  }
  void onDarEzude0ReturnCAPKLocation(const std::string& location) override {
    raise({.name = onReturnCAPKLocation, .stringData1 = location});
  }
  void onDarEzude0ReturnUpdateCAPKResult(bool isSuccess) override {
    raise({.name = onReturnUpdateCAPKResult, .boolStatus1 = isSuccess});
  }
  void onDarEzude0ReturnEmvReportList(const Value::Map& reports) override {
    raise({.name = onReturnEmvReportList, .dictData = reports});
  }
  void onDarEzude0ReturnEmvReport(const std::string& tlv) override {
    raise({.name = onReturnEmvReport, .stringData1 = tlv});
  }

 private:
  // Locking yields a shared pointer that keeps the host alive until its raise returns. If the host
  // is already destroyed, the callback is dropped silently.
  void raise(Callback callback) const {
    if (const auto host = host_.lock()) host->raise(std::move(callback));
  }

  std::weak_ptr<EngineHost> host_;
};

// Keeps the delegate and the controller that calls it in one allocation, so neither can outlive
// the other.
struct AdaptedEngine {
  AdaptedEngine(std::shared_ptr<Transport> transport, const std::weak_ptr<EngineHost>& host)
      : adapter(host), controller(std::move(transport), host) {}

  // Declared before the controller, so it is built first and destroyed last: the delegate still
  // exists while the controller is being torn down.
  HostAdapter adapter;
  DarEzude0Controller controller;
};

}  // namespace

// The returned function keeps a share of the transport and may be called more than once; each call
// builds a new pair on that same transport.
OldFirmwareEngineFactory oldFirmwareEngineFactory(std::shared_ptr<Transport> transport) {
  return [transport = std::move(transport)](const std::weak_ptr<EngineHost>& host) {
    const auto both = std::make_shared<AdaptedEngine>(transport, host);
    // An aliasing pointer: it points at the adapter but shares ownership of the whole pair. A
    // controller that stored it as a strong reference would make the pair own itself and never be
    // freed.
    both->controller.setDelegate(std::shared_ptr<DarEzude0ControllerDelegate>(both, &both->adapter));
    // Aliased in the same way, so the caller's engine pointer keeps the adapter alive along with
    // the controller.
    return std::shared_ptr<OldFirmwareEngine>(both, &both->controller);
  };
}

}  // namespace tessaro::navok

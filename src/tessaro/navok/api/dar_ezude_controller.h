// The public interface of the NAVOK readers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tessaro/core/value.h"
#include "tessaro/navok/api/dar_ezude_controller_delegate.h"
#include "tessaro/navok/engine/controller_state.h"
#include "tessaro/navok/engine/ota_controller.h"

namespace tessaro::navok {

class CallbackDispatcher;
class EmvDeviceController;

/// Set a delegate, call `startAudio`, then make one request at a time. Answers, the reader's own requests and every
/// refusal come through the delegate. Any thread may call. TLV data, APDUs and keys are hexadecimal text.
class DarEzudeController {
 public:
  /// The controller of the process-wide engine. It is never destroyed.
  static DarEzudeController& sharedController();
  /// The engine must outlive this object.
  explicit DarEzudeController(EmvDeviceController& engine);

  /// Not owned. An empty pointer resets the engine and detaches it.
  void setDelegate(std::weak_ptr<DarEzudeControllerDelegate> delegate);
  std::shared_ptr<DarEzudeControllerDelegate> delegate() const;
  void setDebugLogEnabled(bool isEnabled);
  bool isDebugLogEnabled() const;
  void setStateChangeDebugLogEnabled(bool isEnabled);
  /// Whether plugging and unplugging are reported.
  void setDetectDeviceChange(bool isOn);

  bool startAudio();
  void stopAudio();
  bool isDevicePresent() const;
  bool isAllowMicrophoneUsage() const;
  DarEzudeControllerState getDarEzudeControllerState() const;
  DarEzudeControllerState getDarEzudeState() const { return getDarEzudeControllerState(); }
  CommunicationMode getCurrentCommMode() const;
  static std::string getCurrentControllerName() { return "DarEzudeController"; }

  void resetDarEzudeControllerState();
  void resetDarEzudeController();
  /// A reset that also forgets which reader is plugged in.
  void resetProductInfo();
  void releaseDarEzudeController();

  static std::string getApiVersion() { return "2.9.6"; }
  std::string getApiBuildNumber() const;
  static Value getIntegratedApiVersion();
  Value getIntegratedApiBuildNumber() const;

  // The reader.
  void isDeviceHere();
  void getDeviceInfo();
  void getKsn();

  // Cards.
  /// Mode 0, for 120 s.
  void checkCard();
  /// Optional keys: "checkCardMode", "checkCardTimeout", "pinEntryTimeout", "requirePinEntry", "amount", "orderID",
  /// "randomNumber", "encPinKey", "encDataKey", "encMacKey".
  void checkCard(const Value& data);
  void cancelCheckCard();
  void getEmvCardData();
  void getEmvCardNumber();
  /// Optional keys: "autoSelectApplication", "checkCardTimeout", "selectApplicationTimeout".
  void getEmvCardBalance(const Value& data);
  void getEmvTransactionLog(const Value& data);
  void getEmvLoadLog(const Value& data);

  // A chip transaction. A terminal time is yyMMddHHmmss.
  void startEmv(int emvOption);
  void startEmv(int emvOption, std::string_view terminalTime);
  /// The keys are listed in docs/navok.md.
  void startEmvWithData(const Value& data);
  /// Answers the reader's request, or else keeps the amount for the next start. False if it was refused.
  bool setAmount(std::string_view amount, std::string_view cashbackAmount, std::string_view currencyCode,
                 TransactionType transactionType);
  void cancelSetAmount();
  void selectApplication(int index);
  void cancelSelectApplication();
  void sendTerminalTime(std::string_view terminalTime);
  void sendPinEntryResult(std::string_view pin);
  void cancelPinEntry();
  void bypassPinEntry();
  void sendVerifyIDResult(bool isVerified);
  void sendFinalConfirmResult(bool isConfirmed);
  void sendServerConnectivity(bool isConnected);
  /// Empty when the gateway gave no answer.
  void sendOnlineProcessResult(std::string_view tlv);

  // Direct access to a card. The results of the NFC operations reach only a delegate of the engine.
  void powerOnIcc();
  void powerOffIcc();
  void sendApdu(std::string_view apdu, int apduLength);
  void sendApduWithPkcs7Padding(std::string_view apdu);
  void powerOnNfc(std::string_view pollingData);
  void powerOffNfc();
  void nfcDataExchange(std::string_view data, int dataLength);
  void readFelicaCardData(std::string_view command);
  void zoderExchangeApdu(std::string_view apdu);
  /// Each key is a number as text; each entry lists a key index, a date and time, and an APDU.
  void zoderBatchExchangeApdu(const Value& batch);

  // Encryption with the reader's keys.
  void encryptPin(const Value& data);
  void encryptPin(std::string_view pin, std::string_view pan);
  void encryptData(std::string_view data);
  void encryptDataWithSettings(const Value& settings);
  /// Disabled: it only says so on the console.
  void injectMasterKey(const Value& data);

  // Settings, keys and reports.
  void readTerminalSetting(std::string_view tags);
  void updateTerminalSetting(std::string_view tlv);
  void getCAPKList();
  void getCAPKDetail(std::string_view location);
  /// Keys: "rid" and "index".
  void findCAPKLocation(const Value& data);
  void updateCAPK(const CAPK& capk);
  void getEmvReportList();
  void getEmvReport(std::string_view applicationIndex);

  // Helpers that need no reader.
  Value decodeTlv(std::string_view tlv) const;
  std::string zoderGetIccData(std::string_view tlv) const;
  std::string encrypt_TDES(std::string_view data, std::string_view key, bool isCBC) const;
  std::string decrypt_TDES(std::string_view data, std::string_view key, bool isCBC) const;

  // Firmware updates.
  std::shared_ptr<OTAController> getOTAController() const;
  void setOTAController(std::shared_ptr<OTAController> controller);
  void sendOTACommand(const Value& command);
  static bool validateNKDeviceController(const Value& data);

 private:
  /// The engine, once the operation's debug line is written.
  EmvDeviceController& logged(std::string_view operation) const;

  EmvDeviceController& engine_;
  std::shared_ptr<CallbackDispatcher> dispatcher_;
};

/// Version and build of every reader API in the stack, by name.
namespace IntegratedAPI_Configuration {

Value getIntegratedApiVersion();
Value getIntegratedApiBuildNumber();

}  // namespace IntegratedAPI_Configuration
}  // namespace tessaro::navok

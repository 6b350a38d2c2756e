// The engine for NAVOK readers with current firmware, and the way to those with old firmware.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"
#include "tessaro/navok/engine/controller_state.h"
#include "tessaro/navok/engine/emv_device_controller_delegate.h"
#include "tessaro/navok/engine/old_firmware_engine.h"
#include "tessaro/navok/engine/ota_controller.h"
#include "tessaro/platform/image/image.h"

namespace tessaro::navok {

class Engine;
class Transport;

/// A command APDU: with its length in bytes, or for the reader to pad.
struct ApduRequest {
  std::string apdu;
  int apduLength = 0;
  bool isPkcs7Padded = false;
};

/// Applications normally use it through `DarEzudeController`, whose operations these mirror; printing, the reader's
/// keypad, session keys and Bluetooth are offered only here. Any thread may call. Nothing is thrown: every refusal is
/// an error callback. Time-outs are in seconds, and data is hexadecimal text.
class EmvDeviceController {
 public:
  /// The engine on the process-wide transport. It is never destroyed.
  static EmvDeviceController& sharedController();
  /// Without a factory, a reader with old firmware is recognised but not served.
  explicit EmvDeviceController(std::shared_ptr<Transport> transport, OldFirmwareEngineFactory makeOldEngine = {});
  EmvDeviceController(const EmvDeviceController&) = delete;
  EmvDeviceController& operator=(const EmvDeviceController&) = delete;
  ~EmvDeviceController();

  // Life, link and state.
  /// Not owned. The engine listens to the transport only while it has a delegate.
  void setDelegate(std::weak_ptr<EmvDeviceControllerDelegate> delegate);
  std::shared_ptr<EmvDeviceControllerDelegate> delegate() const;
  void setDetectDeviceChange(bool isOn);
  bool detectDeviceChange() const;
  void setStateChangeDebugLogEnabled(bool isEnabled);
  void setLogChannelCommand(bool isOn);

  bool startAudio();
  void stopAudio();
  bool isDevicePresent() const;
  bool isAllowMicrophoneUsage() const;
  CommunicationMode getCurrentCommMode() const;
  ControllerState getEmvDeviceControllerState() const;
  ControllerState getEmvDeviceState() const { return getEmvDeviceControllerState(); }

  /// Ends waiting or printing, and nothing else.
  void resetEmvDeviceControllerState();
  /// A full reset also forgets which reader is there.
  void resetEmvDeviceController(bool isFullReset = true);
  void stopEmvDevice();
  void releaseEmvDeviceController();
  void releaseAudioResource();

  static std::string getApiVersion() { return "0.0.3"; }
  std::string getApiBuildNumber() const;

  // The reader.
  void init0x50();
  void isDeviceHere();
  /// Asks with a pair of tones, which also tells a swipe-only reader apart.
  void isDeviceHere2();
  void getDeviceInfo();
  void getKsn();

  // Cards.
  void checkCard(const Value& data);
  void cancelCheckCard();
  void getMagStripeCardNumber();
  void getEmvCardData(const Value& data);
  void getEmvCardNumber(const Value& data);
  void getEmvCardBalance(const Value& data);
  void getEmvTransactionLog(const Value& data);
  void getEmvLoadLog(const Value& data);

  // A chip transaction.
  void startEmv(const Value& data) { startEmvWithData(data); }
  void startEmvWithData(const Value& data);
  /// Keys: "amount", "cashbackAmount", "currencyCode", "transactionType", "currencyCharacters".
  bool setAmount(const Value& amount);
  void cancelSetAmount();
  void sendTerminalTime(std::string_view terminalTime);
  void selectApplication(int index);
  void cancelSelectApplication();
  void sendPinEntryResult(std::string_view pin);
  void bypassPinEntry();
  void cancelPinEntry();
  void sendVerifyIDResult(bool isVerified);
  void sendFinalConfirmResult(bool isConfirmed);
  void sendServerConnectivity(bool isConnected);
  void sendOnlineProcessResult(std::string_view tlv);

  // The reader's keypad.
  void startPinEntry();
  void startPinEntry(const Value& data);
  /// Keys: "currencyCode" and "currencyCharacters".
  void enableInputAmount(const Value& data);
  void enableInputAmount(std::string_view currencyCode, const Value::List& currencyCharacters);
  void disableInputAmount();
  void startGetPhoneNumber();
  void cancelGetPhoneNumber();

  // Direct access to a card.
  void powerOnIcc();
  void powerOffIcc();
  void sendApdu(const ApduRequest& request);
  void powerOnNfc(std::string_view pollingData);
  void powerOffNfc();
  void nfcDataExchange(std::string_view data, int dataLength);
  /// Only old firmware has it.
  void readFelicaCardData(std::string_view command);
  void zoderExchangeApdu(std::string_view apdu);
  void zoderBatchExchangeApdu(const Value& batch);
  /// Runs the function that "kKey_Wrapper_FunctionName" names: "sendApdu" or "getVidaVarControllerState".
  Value genericEmvDeviceFunction(const Value& call);

  // Encryption and keys.
  void encryptPin(const Value& data);
  void encryptPin(std::string_view pin, std::string_view pan);
  void encryptDataWithSettings(const Value& settings);
  /// Keys: "index", "encSK" and "kcv".
  void injectSessionKey(const Value& key);
  void injectMasterKey(const Value& key);
  void initSession(const Value& /*ignored*/) {}
  void verifySessionToken();
  /// No reader that this library serves has it.
  void keyExchange();

  // Settings, public keys and reports.
  void readTerminalSetting(std::string_view tags);
  void updateTerminalSetting(std::string_view tlv);
  void getCAPKList();
  void getCAPKDetail(const Value& data);
  void findCAPKLocation(const Value& data);
  void updateCAPK(const CAPK& capk);
  void getEmvReportList();
  void getEmvReport(std::optional<std::string_view> applicationIndex);

  // Printing. Until the reader reports the end, every other command is refused.
  void startPrinting(int numberOfReceipts, int printNextDataTimeout);
  /// Answers the reader's request for a receipt, of at most 128 KiB.
  void sendPrintData(ByteView data);
  void cancelPrint() {}
  bool isPrintingMode() const;
  /// Gives up on a reader that stays silent for 3 s longer than its own print time-out.
  void startPrintModeTimeoutTimer();
  /// These give empty text after reporting an error.
  std::string getBarcodeCommand(const Value& barcode);
  std::string getImageCommand(const platform::Image& image);
  std::string getImageCommand(const platform::Image& image, int threshold);
  static std::string getUnicodeCommand(std::string_view text);

  // Firmware updates.
  std::shared_ptr<OTAController> getOTAController() const;
  void setOTAController(std::shared_ptr<OTAController> controller);
  /// With the key "function" it asks for the device information. Otherwise it sends the bytes of "otaData_EmvDevice",
  /// with the optional "otaData_resendCount" and "otaData_resendTimeout".
  void sendOTACommand(const Value& command);

  // Bluetooth classic ("BTv2") and low energy ("BTv4").
  void scanBTv2(const std::vector<std::string>& names, const std::vector<std::string>& protocolStrings,
                int scanTimeout);
  void stopScanBTv2();
  void connectBTv2(const BluetoothDevice& accessory);
  void disconnectBTv2();
  bool isConnectedBTv2Device() const;
  void scanBTv4(const std::vector<std::string>& namePrefixes, int scanTimeout = 120);
  void stopScanBTv4(bool checksMode = false);
  std::string getPeripheralUUID(const BluetoothDevice& peripheral) const;
  void connectBTv4withUUID(const Value& uuid, int connectTimeout);
  void connectBTv4(const BluetoothDevice& peripheral, int connectTimeout = 15);
  void disconnectBTv4();
  bool isConnectedBTv4Device() const;
  /// Asks the reader to drop its link, whatever it is doing.
  void forceDisconnectBT();
  void enableBluetoothByAudio();
  void disableBluetoothByAudio();

  // Helpers that need no reader.
  static Value decodeTlv(std::string_view tlv);
  static std::string zoderGetIccData(std::string_view tlv);
  static std::string encrypt_TDES(std::string_view data, std::string_view key, bool isCBC);
  static std::string decrypt_TDES(std::string_view data, std::string_view key, bool isCBC);
  static std::string encrypt_AES(std::string_view data, std::string_view key, bool isCBC);
  static std::string decrypt_AES(std::string_view data, std::string_view key, bool isCBC);

 private:
  /// Holds the stack's lock for one expression: `locked()->stopAudio()`.
  class LockedEngine;
  LockedEngine locked() const;

  const std::shared_ptr<Engine> engine_;
};

}  // namespace tessaro::navok

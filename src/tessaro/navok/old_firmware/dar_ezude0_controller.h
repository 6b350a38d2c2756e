// The engine for NAVOK readers with old firmware.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tessaro/navok/engine/old_firmware_engine.h"
#include "tessaro/navok/old_firmware/commands.h"
#include "tessaro/navok/old_firmware/dar_ezude0_controller_delegate.h"
#include "tessaro/navok/transport/transport.h"

namespace tessaro::navok {

namespace old_firmware {
class Session;
}  // namespace old_firmware

/// The caller holds the stack's lock and makes one request at a time: the engine does not look whether it is busy.
/// Answers and refusals come through the delegate.
class DarEzude0Controller : public OldFirmwareEngine {
 public:
  DarEzude0Controller(std::shared_ptr<Transport> transport, std::weak_ptr<EngineHost> host);

  /// Not owned. With a delegate the engine takes the transport over; without one it lets go of it.
  void setDelegate(std::weak_ptr<DarEzude0ControllerDelegate> delegate);
  /// Whether plugging and unplugging are reported. They reset the engine either way.
  void setDetectDeviceChange(bool isOn);
  /// Resets the host as well, which forgets the reader.
  void resetDarEzude0Controller();
  void releaseAudioResource();
  void releaseDarEzude0Controller();
  bool isDevicePresent() const;
  bool isAllowMicrophoneUsage() const;

  // For debugging.
  static std::string_view getControllerStateString(ControllerState state);
  /// From now on the process's standard error is appended to "console.log" in the documents folder.
  static bool redirectConsoleLogToDocumentFolder();

  // What the host forwards.
  void takeOverTransport() override;
  void abandonWork() override;

  bool setAmount(const Value& amount) override;
  void cancelSetAmount() override;

  void getDeviceInfo() override;
  void isDeviceHere() override;
  void getKsn() override;
  void getEmvCardData() override;
  void getEmvCardNumber() override;
  void checkCard(const Value& data) override;
  void cancelCheckCard() override;

  void startEmv(GlobalEmvEnum option) override;
  void startEmvWithData(const Value& data) override;
  void sendTerminalTime(std::string_view digits) override;
  void selectApplication(int index) override;
  void cancelSelectApplication() override;
  void sendPinEntryResult(std::string_view digits) override;
  void cancelPinEntry() override;
  void bypassPinEntry() override;
  void sendVerifyIDResult(bool isVerified) override;
  void sendFinalConfirmResult(bool isConfirmed) override;
  void sendServerConnectivity(bool isConnected) override;
  void sendOnlineProcessResult(std::string_view tlv) override;

  void powerOnIcc() override;
  void powerOffIcc() override;
  void sendApdu(std::string_view apdu, int apduLength) override;
  void sendApduWithPkcs7Padding(std::string_view apdu) override;
  void powerOnNfc(std::string_view pollingData) override;
  void powerOffNfc() override;
  void nfcDataExchange(std::string_view data, int dataLength) override;
  void readFelicaCardData(std::string_view command) override;
  void zoderExchangeApdu(std::string_view apdu) override;
  void zoderBatchExchangeApdu(const std::vector<ZoderBatchEntry>& batch) override;

  void encryptPin(std::string_view pinDigits, std::string_view panDigits) override;
  void encryptData(std::string_view data) override;

  void readTerminalSetting(std::string_view tags) override;
  void updateTerminalSetting(std::string_view tlv) override;
  void getCAPKList() override;
  void getCAPKDetail(ByteView tlv) override;
  void findCAPKLocation(ByteView tlv) override;
  void updateCAPK(ByteView tlv) override;
  void getEmvReportList() override;
  void getEmvReport(ByteView tlv) override;

  // What old firmware also understands.
  /// Without a time-out.
  void checkCard();
  /// The reader's requests for the time and for the server's state are then answered without the delegate.
  void startEmv(GlobalEmvEnum option, std::string_view terminalTime);
  /// Key: "checkCardTimeout".
  void getEmvCardData(const Value& settings);
  void sendReferProcessResult(GlobalEmvEnum result);
  void cancelReferProcess();
  /// A refused amount is reported as by `setAmount`.
  std::optional<Bytes> getAmountCommandData(const Value& amount);
  bool isAmountValid(const Value& amount) { return getAmountCommandData(amount).has_value(); }
  /// False if the reader's command format must first be probed. A request for device information is then sent
  /// afterwards; any other is dropped.
  bool isCheckedDeviceCommandFormat(old_firmware::CommandId command);

 private:
  std::shared_ptr<old_firmware::Session> session_;
};

}  // namespace tessaro::navok

// How the engine for current firmware and the engine for old firmware see each other. Both hold the transport's
// lock in every call, in either direction.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"
#include "tessaro/navok/engine/callback.h"
#include "tessaro/navok/engine/controller_state.h"

namespace tessaro::navok {

/// One APDU of a ZODER batch, already checked for length. The answer goes under the same `key`.
struct ZoderBatchEntry {
  std::string key;
  std::string encryptionKeyIndex;
  std::string dateTime;
  std::string apdu;
};

/// What the old engine may ask of the current one.
class EngineHost {
 public:
  virtual ~EngineHost() = default;

  virtual ControllerState getEmvDeviceControllerState() const = 0;
  virtual void updateControllerState(ControllerState state) = 0;
  /// From the moment old firmware is recognised until the reader is forgotten.
  virtual bool hasOldFirmwareReader() const = 0;
  /// A full reset also forgets the reader and takes the transport back.
  virtual void resetEmvDeviceController(bool isFullReset) = 0;
  virtual void stopAudio() = 0;
  /// Applies the event's side effects and queues it for the application on the main loop.
  virtual void raise(Callback callback) = 0;
};

/// The operations that are forwarded while the reader on the jack has old firmware. Each has passed the send gate and
/// the input checks that hold for every firmware. Texts are hexadecimal unless their name says otherwise.
class OldFirmwareEngine {
 public:
  virtual ~OldFirmwareEngine() = default;

  /// Old firmware has been recognised: become the transport's delegate.
  virtual void takeOverTransport() = 0;
  /// The current engine is being reset while this one serves the reader: drop the command, the timers, the pending
  /// reports and the preset amount. Must not reset the host in turn.
  virtual void abandonWork() = 0;

  /// Its "transactionType" is a `GlobalEmvEnum` number. This one comes without the send gate.
  virtual bool setAmount(const Value& amount) = 0;
  virtual void cancelSetAmount() = 0;

  virtual void getDeviceInfo() = 0;
  virtual void isDeviceHere() = 0;
  virtual void getKsn() = 0;
  virtual void getEmvCardData() = 0;
  virtual void getEmvCardNumber() = 0;
  virtual void checkCard(const Value& data) = 0;
  virtual void cancelCheckCard() = 0;

  virtual void startEmv(GlobalEmvEnum option) = 0;
  virtual void startEmvWithData(const Value& data) = 0;
  virtual void sendTerminalTime(std::string_view digits) = 0;
  virtual void selectApplication(int index) = 0;
  virtual void cancelSelectApplication() = 0;
  virtual void sendPinEntryResult(std::string_view digits) = 0;
  virtual void cancelPinEntry() = 0;
  virtual void bypassPinEntry() = 0;
  virtual void sendVerifyIDResult(bool isVerified) = 0;
  virtual void sendFinalConfirmResult(bool isConfirmed) = 0;
  virtual void sendServerConnectivity(bool isConnected) = 0;
  virtual void sendOnlineProcessResult(std::string_view tlv) = 0;

  virtual void powerOnIcc() = 0;
  virtual void powerOffIcc() = 0;
  virtual void sendApdu(std::string_view apdu, int apduLength) = 0;
  virtual void sendApduWithPkcs7Padding(std::string_view apdu) = 0;
  virtual void powerOnNfc(std::string_view pollingData) = 0;
  virtual void powerOffNfc() = 0;
  virtual void nfcDataExchange(std::string_view data, int dataLength) = 0;
  virtual void readFelicaCardData(std::string_view command) = 0;
  virtual void zoderExchangeApdu(std::string_view apdu) = 0;
  /// Not empty, and in ascending key order.
  virtual void zoderBatchExchangeApdu(const std::vector<ZoderBatchEntry>& batch) = 0;

  virtual void encryptPin(std::string_view pinDigits, std::string_view panDigits) = 0;
  virtual void encryptData(std::string_view data) = 0;

  virtual void readTerminalSetting(std::string_view tags) = 0;
  virtual void updateTerminalSetting(std::string_view tlv) = 0;
  virtual void getCAPKList() = 0;
  virtual void getCAPKDetail(ByteView tlv) = 0;
  virtual void findCAPKLocation(ByteView tlv) = 0;
  virtual void updateCAPK(ByteView tlv) = 0;
  virtual void getEmvReportList() = 0;
  virtual void getEmvReport(ByteView tlv) = 0;
};

/// Called once, when old firmware is first recognised. The host owns the result.
using OldFirmwareEngineFactory = std::function<std::shared_ptr<OldFirmwareEngine>(std::weak_ptr<EngineHost> host)>;

}  // namespace tessaro::navok

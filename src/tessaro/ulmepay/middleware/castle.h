// The driver of the Castles MP200 reader.
#pragma once

#include <memory>

#include "tessaro/platform/device/notification_center.h"
#include "tessaro/ulmepay/gateway/service.h"
#include "tessaro/ulmepay/middleware/delegate.h"

namespace tessaro::ulmepay {

class CastleLink;
class TerminalUpdater;
class TransactionFlow;

/// The receipt in a SOAP reply, or "No receipt found!".
std::string receiptIn(const Result<std::string>& reply);

/// Made with `std::make_shared`; belongs to the main loop. It keeps the connection and hands each reply to the
/// transaction flow or the updater. There is one reader, so one of these should be in use at a time.
class TenderStationMiddleware_Castle : public std::enable_shared_from_this<TenderStationMiddleware_Castle> {
 public:
  static std::shared_ptr<TenderStationMiddleware_Castle> getInstance();
  TenderStationMiddleware_Castle();

  void setDelegate(std::weak_ptr<TenderStationMiddlewareDelegate> delegate);
  /// Looks for the reader now, and again whenever an accessory is attached.
  void initializeDevice();
  void scanForDevices();
  /// Ends an open sale with "No devices connected".
  void closeConnection();
  void connectDevice() { scanForDevices(); }
  void disconnectDevice();
  void goOnline();
  void goOffline();
  bool isDeviceOnline() const;
  /// Lets go of the reader and forgets its device information, telling nobody.
  void disconnectAccessory();

  /// The outcome goes to `completion`, or without one to the delegate's `transactionComplete`.
  void startTransaction(FormRequest request, Completion<Outcome> completion = {});
  void cancelTransaction();
  void voidTransaction(std::string refNum);
  void delegateVoidCompleted(const TenderStationTransactionResponse& response) const;
  void captureSignature(FormRequest request) const;
  void getReceipt(ReceiptRequest request) const;

  /// A map of texts; null before the first reply and after a malformed one.
  const Value& getDeviceInfo() const { return holdDeviceInfo_; }
  void readDeviceInfo();
  void resetDevice();
  // The replies to these four are not reported.
  void getKSN();
  void getTerminalFileHash(std::string_view fileName);
  void findFileFromDevice(std::string_view fileName);
  void readFileFromDevice(std::string_view fileName);
  void updateFile(std::string_view fileName, Bytes contents);

  void getMerchantCapabilities(bool runsUpdate);
  static void getListOfCerts();
  void createCertKeys(Value request) const;
  void createCertKeyComplete(const std::optional<Value>& reply) const;
  static void sendLogToGateway(Value log);

 private:
  void accessoryDidDisconnect(std::uint32_t connectionID);
  void reportDisconnection();
  void autoReadDeviceInfo();
  void dispatch(const Bytes& frame);

  const std::shared_ptr<CastleLink> link_;
  const std::shared_ptr<TerminalUpdater> updater_;
  const std::shared_ptr<TransactionFlow> flow_;
  std::uint32_t readerID_ = 0;
  /// The next connection reads the capabilities and runs the update.
  bool isFirstTimeConnect_ = true;
  Value holdDeviceInfo_;
  platform::Subscription connectNotices_;
  platform::Subscription disconnectNotices_;
};

}  // namespace tessaro::ulmepay

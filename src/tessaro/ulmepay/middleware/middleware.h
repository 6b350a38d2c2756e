// The entry point of the UlmePay middleware: it picks a device driver and hands every operation on to it.
#pragma once

#include <memory>
#include <utility>

#include "tessaro/ulmepay/middleware/castle.h"

namespace tessaro::ulmepay {

/// Belongs to the main loop. Without a device driver, operations do nothing and queries give nothing.
class TenderStationMiddleware {
 public:
  using Castle = TenderStationMiddleware_Castle;
  using Delegate = TenderStationMiddlewareDelegate;

  static TenderStationMiddleware& getInstance();

  /// Closes the current driver. Only a name that contains "castle", in any letter case, starts another.
  void setDevice(std::string_view name, std::weak_ptr<Delegate> deviceDelegate);

  void startTransaction(FormRequest request, Completion<Outcome> completion = {});
  void cancelTransaction() { forward(&Castle::cancelTransaction); }
  void voidTransaction(std::string refNum) { forward(&Castle::voidTransaction, std::move(refNum)); }
  void captureSignature(FormRequest request) { forward(&Castle::captureSignature, std::move(request)); }
  void getReceipt(ReceiptRequest request) { forward(&Castle::getReceipt, std::move(request)); }

  bool isDeviceOnline() const { return device_ && device_->isDeviceOnline(); }
  void connectDevice() { forward(&Castle::connectDevice); }
  void disconnectDevice() { forward(&Castle::disconnectDevice); }
  void goOnline() { forward(&Castle::goOnline); }
  void goOffline() { forward(&Castle::goOffline); }

  Value getDeviceInfo() const { return device_ ? device_->getDeviceInfo() : Value{}; }
  void readDeviceInfo() { forward(&Castle::readDeviceInfo); }
  void getKSN() { forward(&Castle::getKSN); }
  void updateFile(std::string_view name, Bytes contents) { forward(&Castle::updateFile, name, std::move(contents)); }
  void findFileFromDevice(std::string_view name) { forward(&Castle::findFileFromDevice, name); }
  void readFileFromDevice(std::string_view name) { forward(&Castle::readFileFromDevice, name); }
  void getTerminalFileHash(std::string_view name) { forward(&Castle::getTerminalFileHash, name); }

  void getMerchantCapabilities(bool runsUpdate) { forward(&Castle::getMerchantCapabilities, runsUpdate); }
  void getListOfCerts() const;
  void createCertKeys(Value request) { forward(&Castle::createCertKeys, std::move(request)); }
  void createCertKeyComplete(const std::optional<Value>& reply) { forward(&Castle::createCertKeyComplete, reply); }
  void sendLogToGateway(Value log) const;

  // The Castles reader has neither.
  static std::optional<std::string> getFirmware() { return std::nullopt; }
  static void startVoidTransaction(const FormRequest& /*request*/) {}

  // These go to `delegate`, which is not the device's.
  void startUpdatingTerminal() { passOn(&Delegate::startUpdatingTerminal); }
  void updateTerminalConfigComplete() { passOn(&Delegate::updateTerminalConfigComplete); }
  void getMerchantCapabilitiesComplete(const std::optional<Value>& reply) {
    passOn(&Delegate::getMerchantCapabilitiesComplete, reply);
  }
  void voidTransactionCompleted(const TenderStationTransactionResponse& response) {
    passOn(&Delegate::voidTransactionCompleted, response);
  }
  void returnReceiptCompleted(const std::string& receipt) { passOn(&Delegate::returnReceiptCompleted, receipt); }
  void sendLogComplete(const std::optional<Value>& reply) { passOn(&Delegate::sendLogComplete, reply); }

  std::shared_ptr<Delegate> delegate;

 private:
  // Each holds its target for the call, since a callback may replace it.
  template <typename Operation, typename... Arguments>
  void forward(Operation operation, Arguments&&... arguments) {
    if (const auto device = device_) (*device.*operation)(std::forward<Arguments>(arguments)...);
  }
  template <typename Callback, typename... Arguments>
  void passOn(Callback callback, const Arguments&... arguments) {
    if (const auto listener = delegate) (*listener.*callback)(arguments...);
  }

  std::shared_ptr<Castle> device_;
};

}  // namespace tessaro::ulmepay

// What the middleware tells its user, always on the main loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/value.h"
#include "tessaro/ulmepay/gateway/transaction_response.h"

namespace tessaro::ulmepay {

/// Posted to the default centre. Its object is a `std::string` for the customer or the operator.
inline constexpr std::string_view kMiddlewareFlowNotification = "MiddlewareFlowNotification";
inline constexpr std::string_view ProcessTransMsg = "Please wait! processing transaction";
inline constexpr std::string_view ProcessPaymentCompletedMsg = "Process payment completed";

/// How a transaction ended. Nothing where the reader ended it with no word of why.
using Outcome = std::optional<TenderStationTransactionResponse>;

class TenderStationMiddlewareDelegate {
 public:
  virtual ~TenderStationMiddlewareDelegate() = default;

  virtual void deviceConnected() {}
  virtual void deviceDisconnected() {}
  /// For a transaction that was started without a completion of its own.
  virtual void transactionComplete(const Outcome& /*outcome*/) {}
  /// Null for a malformed reply.
  virtual void readDeviceInfoComplete(const Value& /*info*/) {}
  virtual void startUpdatingTerminal() {}
  /// Also comes 30 s after the start of each file, so it may be early and may be repeated.
  virtual void updateTerminalConfigComplete() {}
  virtual void getMerchantCapabilitiesComplete(const std::optional<Value>& /*capabilities*/) {}
  virtual void voidTransactionCompleted(const TenderStationTransactionResponse& /*response*/) {}
  virtual void captureSignatureComplete(const TenderStationTransactionResponse& /*response*/) {}
  /// The receipt, or "No receipt found!".
  virtual void returnReceiptCompleted(const std::string& /*receipt*/) {}
  virtual void createCertKeyComplete(const std::optional<Value>& /*reply*/) {}
  virtual void sendLogComplete(const std::optional<Value>& /*reply*/) {}
};

}  // namespace tessaro::ulmepay

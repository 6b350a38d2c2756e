// Sends requests to the gateway, and sees that what was booked but not accepted is taken back.
#pragma once

#include <chrono>
#include <memory>

#include "tessaro/derarevi/request/requests.h"
#include "tessaro/derarevi/request/response.h"
#include "tessaro/derarevi/store/offline_record.h"

namespace tessaro::derarevi {

class CEXClient;

/// Bound to one properties snapshot. Any thread may use it; every `perform` blocks until the exchange is over.
class DeraReviXml {
 public:
  explicit DeraReviXml(std::shared_ptr<const DeraReviMobilePropertiesImpl> configuration)
      : properties_(std::move(configuration)) {}

  GatewayRequests requests() const { return {*properties_}; }

  [[nodiscard]] Result<std::string> generateCashChequeRequestXMLWithAmount(std::string_view amount,
                                                                           std::string_view reference,
                                                                           TransactionDetails::ProcessType processType,
                                                                           TransactionDetails::Type type) const;

  AuthResponse perform(const CEXRequest& request) const;
  /// To the snapshot's server.
  AuthResponse performRequestWithRequestXml(const std::string& xml) const;
  /// Only ever one server: a second might book again what the first has booked without answering.
  AuthResponse performRequestWithRequestXml(const std::string& xml, const std::string& url,
                                            std::chrono::milliseconds timeout) const;
  RequestResponse performStoredTransactionRequest(const OfflineTransactionRecord& record) const;

  RequestResponse performRefundOnDeraReviReference(std::string_view deraReviReference, std::string_view reference,
                                                   std::string_view amount) const;
  RequestResponse performVoidOnDeraReviReference(std::string_view deraReviReference,
                                                 std::vector<CEXIccTag> iccTags = {},
                                                 ExtendedProperties extendedProperties = {},
                                                 OptionalText track2 = {}) const;
  RequestResponse performCloseTransaction(std::string_view deraReviReference, std::string_view amount,
                                          std::string_view gratuity, std::string_view reference) const;
  RequestResponse performTest() const;

  /// A pending record of the request, dated now, for the snapshot's server. Its time-out is in seconds.
  OfflineRecord pendingRecord(std::string xml) const;
  /// Keeps a request of the merchant's for the offline queue.
  [[nodiscard]] Result<> storeRequest(std::string xml, std::string_view type, std::string_view amount,
                                      std::string_view reference,
                                      OfflineAuthType authType = OfflineAuthType::empty) const;

 private:
  void storeRecoveryVoid(const CEXClient& client, const std::string& reference) const;

  std::shared_ptr<const DeraReviMobilePropertiesImpl> properties_;
};

/// A stored time-out in seconds, as the client wants it.
std::chrono::milliseconds timeoutFromSeconds(std::int64_t seconds);

}  // namespace tessaro::derarevi

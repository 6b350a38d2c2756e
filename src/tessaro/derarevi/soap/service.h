// The conversation with the merchant web service: logging on, staying logged on, and one request at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/soap/records.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::derarevi {

/// Any thread may call it. A request returns at once, and keeps the service and its delegate alive until it is
/// answered. Dates are in the service's own form.
class SOAPService : public std::enable_shared_from_this<SOAPService> {
 public:
  struct Account {
    std::string serviceURL;
    std::string soapUsername;  ///< The service user, sent with every request.
    std::string soapPassword;
    std::string vovezaUsername;  ///< The merchant's web user, who logs on.
    std::string vovezaPassword;
  };

  static std::shared_ptr<SOAPService> initWithServiceURL(Account account);

  void getTransactionsFromDate(std::string_view fromDate, std::string_view toDate,
                               std::shared_ptr<SOAPDelegate> delegate);
  void getTransactionsStatisticsFromDate(std::string_view fromDate, std::string_view toDate,
                                         std::shared_ptr<SOAPDelegate> delegate);
  void getTransactionTransactionDate(std::string_view date, std::string_view guid,
                                     std::shared_ptr<SOAPDelegate> delegate);

 private:
  explicit SOAPService(Account account) : account_(std::move(account)) {}

  template <typename Records>
  void enqueue(std::string envelope, std::optional<Records> (*read)(std::string_view),
               std::shared_ptr<SOAPDelegate> delegate, void (SOAPDelegate::*deliver)(Result<Records>));

  // On the queue only. An exchange gives its answer's result text, if it has one.
  Result<> login();
  Result<> carryOutLogin();
  Result<bool> carryOutIsLoggedOn();
  Result<OptionalText> carryOutRequest(std::string_view envelope) const;
  bool hasBeenIdleFor(std::chrono::minutes duration) const;

  const Account account_;
  std::optional<platform::WallTime> lastActivity_;
  platform::OperationQueue soapQueue_{"soapQueue"};
};

}  // namespace tessaro::derarevi

// The application's way to the merchant's past transactions.
#pragma once

#include <memory>

#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/soap/records.h"

namespace tessaro::derarevi {

class SOAPService;

/// Any thread may use it. Dates are "dd/MM/yyyy HH:mm:ss" in UTC. A bad argument throws `kInvalidArgumentException`;
/// otherwise a request returns at once and ends in one call to the delegate, which it keeps alive until then.
class SOAPTransactionHistory {
 public:
  /// Made on first use, and again after `dispose` or a save that changed the mode or the credentials.
  static std::shared_ptr<SOAPTransactionHistory> sharedInstance();
  /// Also ends the web log-on. Requests that were already made still run.
  static void dispose();

  /// Takes its settings from the current properties; throws `kInternalInconsistencyException` if they are missing.
  SOAPTransactionHistory();

  /// The period is at most 31 days, here and in the next.
  void getTransactionsFromDate(OptionalTextView fromDate, OptionalTextView toDate,
                               std::shared_ptr<SOAPDelegate> delegate) const;
  void getTransactionsStatisticsFromDate(OptionalTextView fromDate, OptionalTextView toDate,
                                         std::shared_ptr<SOAPDelegate> delegate) const;
  void getTransactionTransactionDate(OptionalTextView transactionDate, OptionalTextView guid,
                                     std::shared_ptr<SOAPDelegate> delegate) const;

 private:
  std::shared_ptr<SOAPService> soapService_;
};

}  // namespace tessaro::derarevi

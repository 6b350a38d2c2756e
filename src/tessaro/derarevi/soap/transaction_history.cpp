/*
 * Gives the application one shared history object and turns its calls into requests on the service
 * behind it. The account is read once, when the object is made, so a change of mode or credentials
 * takes effect only after the object is dropped and made again. Arguments are checked and dates
 * converted on the caller's thread, so a bad one throws before anything is queued. A lock guards
 * the shared pointer, but the requests do not take it.
 */
#include "tessaro/derarevi/soap/transaction_history.h"

#include "tessaro/core/guarded.h"
#include "tessaro/derarevi/model/endpoints.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/peer_names.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/soap/service.h"
#include "tessaro/derarevi/soap/soap_utils.h"

namespace tessaro::derarevi {
namespace {

using SOAPUtils::soapStringFromSdkString;

// Allocated once and not freed, so it stays usable while other static objects are destroyed at
// exit.
Guarded<std::shared_ptr<SOAPTransactionHistory>>& sharedHistory() {
  static auto& history = *new Guarded<std::shared_ptr<SOAPTransactionHistory>>;
  return history;
}

SOAPService::Account currentAccount() {
  const DeraReviMobilePropertiesImpl properties;
  if (!properties.isTransactionHistorySupported()) {
    throw Exception(kInternalInconsistencyException, "Transaction history not supported");
  }
  if (!properties.isTransactionHistorySetUp()) {
    throw Exception(kInternalInconsistencyException, "VovEZA Username or/and Password not set");
  }
  // Read once, so that the server, user name and password all belong to the same mode. The service
  // user does not depend on the mode.
  const bool live = properties.liveMode();
  const auto servers = endpoints();
  return {.serviceURL = (live ? servers.liveWebService : servers.testWebService) + std::string(kSoapPath),
          .soapUsername = *properties.soapUsername(),
          .soapPassword = *properties.soapPassword(),
          .vovezaUsername = live ? *properties.liveVovEZAUsername() : *properties.testVovEZAUsername(),
          .vovezaPassword = live ? *properties.liveVovEZAPassword() : *properties.testVovEZAPassword()};
}

}  // namespace

std::shared_ptr<SOAPTransactionHistory> SOAPTransactionHistory::sharedInstance() {
  // Registered before the object exists, so that a later change of the properties can drop it.
  DeraReviMobilePropertiesImpl::setHistoryReset(dispose);
  return sharedHistory().with([](std::shared_ptr<SOAPTransactionHistory>& history) {
    // Made under the lock, so two threads cannot each make one. If the constructor throws, the
    // pointer stays null and the next call tries again.
    if (!history) history = std::make_shared<SOAPTransactionHistory>();
    return history;
  });
}

void SOAPTransactionHistory::dispose() {
  // Destroyed outside the lock, since that waits for the service's thread.
  const auto dropped = sharedHistory().with([](std::shared_ptr<SOAPTransactionHistory>& history) {
    // Removed under the lock, so the old session's cookie is gone before another thread can make a
    // new history.
    if (history) platform::http::removeCookies(kSoapSessionCookie);
    return std::exchange(history, nullptr);
  });
}

SOAPTransactionHistory::SOAPTransactionHistory() : soapService_(SOAPService::initWithServiceURL(currentAccount())) {}

void SOAPTransactionHistory::getTransactionsFromDate(OptionalTextView fromDate, OptionalTextView toDate,
                                                     std::shared_ptr<SOAPDelegate> delegate) const {
  // Must come before the dereferences, since this is what rejects absent dates.
  SOAPUtils::checkDatesFromDate(fromDate, toDate);
  soapService_->getTransactionsFromDate(soapStringFromSdkString(*fromDate), soapStringFromSdkString(*toDate),
                                        std::move(delegate));
}

void SOAPTransactionHistory::getTransactionsStatisticsFromDate(OptionalTextView fromDate, OptionalTextView toDate,
                                                               std::shared_ptr<SOAPDelegate> delegate) const {
  SOAPUtils::checkDatesFromDate(fromDate, toDate);
  soapService_->getTransactionsStatisticsFromDate(soapStringFromSdkString(*fromDate), soapStringFromSdkString(*toDate),
                                                  std::move(delegate));
}

void SOAPTransactionHistory::getTransactionTransactionDate(OptionalTextView transactionDate, OptionalTextView guid,
                                                           std::shared_ptr<SOAPDelegate> delegate) const {
  if (!transactionDate) throw Exception(kInvalidArgumentException, "transactionDate should not be null");
  // Converted before the guid is tested, so if both are bad the date is the one reported.
  const std::string date = soapStringFromSdkString(*transactionDate);
  if (!guid) throw Exception(kInvalidArgumentException, "guid should not be null");
  soapService_->getTransactionTransactionDate(date, *guid, std::move(delegate));
}

}  // namespace tessaro::derarevi

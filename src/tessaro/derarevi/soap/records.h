// What the merchant web service tells of past transactions.
//
// Dates are "dd/MM/yyyy HH:mm:ss". A number is absent if the service sent something else. The IDs are the service's
// own codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/decimal.h"
#include "tessaro/core/error.h"

namespace tessaro::derarevi {

struct SOAPTransaction {
  std::string guid;
  std::string dateAndTimeUtc;
  std::string currencyAlpha;
  std::optional<Decimal> currencyCode;
  std::optional<Decimal> amount;
  std::string cardDigits;
  std::string dateAndTimeLocal;
};

struct SOAPExtendedTransaction : SOAPTransaction {
  std::int32_t resultID = 0;
  std::int32_t stateID = 0;
  std::int32_t settlementStateID = 0;
  std::string userReference;
  std::int32_t cardSchemeID = 0;
  std::int32_t cardTypeID = 0;
  std::int32_t transactionTypeID = 0;
  std::optional<Decimal> amountRefunded;
  std::string expiryDate;
  bool refundable = false;
  bool voidable = false;
};

struct SOAPTransactionStatistics {
  std::int32_t resultID = 0;
  std::int32_t stateID = 0;
  std::int32_t transactionTypeID = 0;
  std::string currencyAlpha;
  std::optional<Decimal> currencyCode;
  std::optional<Decimal> volumeForGroup;
  std::optional<Decimal> amountForGroup;
};

/// Each request ends in exactly one call, on a background thread. Calls for different requests may overlap.
class SOAPDelegate {
 public:
  virtual ~SOAPDelegate() = default;

  virtual void retrievedTransactions(Result<std::vector<SOAPTransaction>> transactions) = 0;
  virtual void retrievedTransactionStatistics(Result<std::vector<SOAPTransactionStatistics>> statistics) = 0;
  virtual void retrievedTransaction(Result<SOAPExtendedTransaction> transaction) = 0;
};

}  // namespace tessaro::derarevi

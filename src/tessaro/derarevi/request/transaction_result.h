// What the application is told about a transaction.
#pragma once

#include <memory>

#include "tessaro/derarevi/model/transaction_details.h"

namespace tessaro::derarevi {

struct ReceiptData;

struct TransactionResult {
  TransactionDetails::Outcome transactionResult = TransactionDetails::Outcome::declined;
  OptionalText deraReviReference;  ///< None for a transaction that is only stored so far.
  OptionalText amount;             ///< Minor units.
  OptionalText dateTime;           ///< "dd/MM/yyyy HH:mm:ss", as is the next.
  OptionalText dateTimeUTC;
  std::shared_ptr<const ReceiptData> receiptData;
  std::optional<Currency> currency;
  std::int64_t cardSchemeId = 0;
};

/// Of a card sale or refund on the PIN pad.
struct StandaloneTransactionResult : TransactionResult {
  /// Not the state of `TransactionDetails`, where 2 means reversed. The pads here give only the first two.
  enum class State : std::int32_t { notApproved = 0, approved = 1, approved2 = 2, notApproved3 = 3 };

  State state = State::notApproved;
  OptionalText authCode;
  OptionalText maskPan;                 ///< Shows the first six and the last four digits.
  OptionalText amountAuthorisedOnline;  ///< Minor units.
  std::optional<CCCardHash> cardHash;
};

}  // namespace tessaro::derarevi

// What goes to the gateway without the PIN pad. Each checks, starts a worker and returns; the worker reports once.
#pragma once

#include "tessaro/core/error.h"
#include "tessaro/derarevi/model/library_status.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/model/transaction_details.h"

namespace tessaro::derarevi {

class DeraReviMobileImpl;

namespace gateway_operations {

struct CashOrCheque {
  TransactionDetails::ProcessType method;
  TransactionDetails::Type type;
  OptionalText amount;
  std::string reference;
};

struct LinkedRefund {
  OptionalText deraReviReference;
  std::string reference;
  OptionalText maskPan;
  OptionalText amount;
  std::shared_ptr<const TransactionDetails> earlier;  ///< If it is known.
};

[[nodiscard]] Result<> cashOrCheque(DeraReviMobileImpl& engine, CashOrCheque payment,
                                    OptionalTextView operatorPin = {});
[[nodiscard]] Result<> refundLast(DeraReviMobileImpl& engine, OptionalTextView amount, std::string_view reference,
                                  OptionalTextView operatorPin);
[[nodiscard]] Result<> refundByReference(DeraReviMobileImpl& engine, LinkedRefund refund, OptionalTextView operatorPin);
[[nodiscard]] Result<> close(DeraReviMobileImpl& engine, std::string deraReviReference, std::string amount,
                             std::string gratuity, std::string reference);
void test(DeraReviMobileImpl& engine);
/// False, without an error, for a value that is no mode.
[[nodiscard]] Result<bool> setTippingMode(const DeraReviMobileImpl& engine, TippingMode mode);

}  // namespace gateway_operations

}  // namespace tessaro::derarevi

// Hands a card transaction to the PIN pad, once it has passed its checks.
#pragma once

#include "tessaro/core/error.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/xml_client/enumerations.h"

namespace tessaro::derarevi {

class DeraReviMobileImpl;

namespace card_operations {

[[nodiscard]] Result<> sale(DeraReviMobileImpl& engine, OptionalTextView amount, std::string_view reference,
                            AmountType amountType);
[[nodiscard]] Result<> refund(DeraReviMobileImpl& engine, OptionalTextView amount, std::string_view reference,
                              AmountType amountType, OptionalTextView operatorPin);
[[nodiscard]] Result<> cardDetails(DeraReviMobileImpl& engine);

}  // namespace card_operations

}  // namespace tessaro::derarevi

// What the application and the report are told, in this gateway's form.
#pragma once

#include <optional>
#include <string_view>

#include "tessaro/corvaflint/rest/card.h"
#include "tessaro/corvaflint/rest/emv_message.h"

namespace tessaro::corvaflint {

/// A request's "amount", which counts minor units, in major units. Nothing if it is missing or no number.
std::optional<Decimal> requestedAmount(const Value& request);

// A key for which there is no value is left out.

Value swipedSaleResult(const CFTCharge& charge, const Value& cardDetails);
Value authorisationResult(const CFTCharge& charge, const Value& cardDetails);
/// It has neither "status" nor "Date", and its amount has two decimals where the others count cents.
Value chipSaleResult(const CFTCharge& charge, const Value& cardDetails);
Value captureResult(const CFTCharge& charge, const Value& request);
Value returnResult(const Value& request);
Value errorResult(int code);
/// The same for every cause.
Value chipFailureResult();

/// Taken before the card is charged, which can change its brand.
Value detailsOf(const CFTCard& card);
std::string_view promptText(CFTEMVMessage message);

}  // namespace tessaro::corvaflint

/*
 * Turns charges, cards and requests into the key-value answers that the application and the report
 * read. Swiped sales, authorisations and captures share one builder, chargeResult; a chip sale
 * reshapes the swiped sale's answer; a return is put together from the request alone. Null marks a
 * missing value on the way through, and withoutNulls drops such entries at the end, while texts
 * such as "null" stay.
 */
#include "tessaro/drivers/corvaflint/results.h"

#include <array>

#include "tessaro/core/text.h"
#include "tessaro/corvaflint/rest/api_resource.h"
#include "tessaro/services/global.h"

namespace tessaro::corvaflint {
namespace {

/// In the order of the codes. Applications match these texts, misspellings included.
constexpr auto kPrompts = std::to_array<std::string_view>({
    "Unknow Message",
    "Amoutn OK",
    "Application Blocked",
    "Approved",
    "Call Bank",
    "Call Fail",
    "Card Blocked",
    "Card Error",
    "Card not Supported",
    "NONE",
    "Condition not Satisfied",
    "Declined",
    "Device Error",
    "Dip or Swipe",
    "Enter Amount",
    "Enter PIN",
    "Card Removed",
    "InCorrect Pin",
    "Insert Card",
    "Invalid ICC",
    "Missing Data",
    "NO APP",
    "NOT Accepted",
    "Not Chip Card",
    "Online required",
    "PIN OK",
    "Please Wait",
    "Present Only One Card",
    "Please Wait",
    "Processing Error",
    "Remove Card",
    "NONE",
    "Timeout",
    "Transaction Terminated",
    "Transaction Terminated",
    "Try Again",
    "Try Again",
    "Try Again",
    "Try Again",
    "Tap Dip or Swipe",
    "Use Chip Reader",
    "Use MSR Reader",
    "WelCome",
    "NONE",
    "No Permission",
});
// The index is the code, from 0 to 44. This catches a missing or extra text, but not two that have
// changed places.
static_assert(kPrompts.size() == static_cast<std::size_t>(CFTEMVMessage::noAudioPermission) + 1);

Value withoutNulls(Value::Map entries) {
  std::erase_if(entries, [](const auto& entry) { return entry.second.isNull(); });
  return entries;
}

Value asJson(const Value& details) { return valueOrNull(Global::genJSONFrom(details)); }

// Gives JSON text or whatever form the request used; captureResult evens that out.
Value cardinfoOf(const Value& request) {
  const Value& given = request["cardinfo"];
  return given.isNull() ? asJson(Value::Map{{"First6", "000000"}, {"Last4", "0000"}}) : given;
}

// The amount goes from major units to whole cents and is cut, not rounded up: 12.349 becomes
// 1234.9 and then "1234". withoutMetadata fills "Metadata" when the charge has none, so that key
// stays, while a charge without a creation time loses "Date".
Value chargeResult(const CFTCharge& charge, std::string_view kind, std::string_view withoutMetadata, Value cardinfo) {
  return withoutNulls({
      {"AuthorizedAmount", charge.amount.value_or(Decimal()).shifted(2).rounded(0, Rounding::towardZero).text()},
      {"AuthCode", valueOrNull(charge.token)},
      {"Reference", valueOrNull(charge.referenceID)},
      {"Metadata", charge.metadata ? Value(*charge.metadata) : Value(withoutMetadata)},
      {"Voided", charge.isVoided ? "Voided" : "NOTVoided"},
      {"Refunded", charge.isRefunded ? "Refunded" : "NotRefunded"},
      {"cardinfo", std::move(cardinfo)},
      {"Module", kPinPadName},
      {"Transtype", kind},
      {"status", "APPROVED"},
      {"Date", charge.created ? Value(Global::getDateStr(*charge.created)) : Value()},
  });
}

}  // namespace

std::optional<Decimal> requestedAmount(const Value& request) {
  // Text that does not parse ends in nothing, without a second try as a number. "1234" gives
  // 12.34.
  const auto text = request["amount"].text();
  const auto cents = text ? Decimal::parse(trimmed(*text)) : request["amount"].number();
  return cents ? std::optional(cents->shifted(-2)) : std::nullopt;
}

Value swipedSaleResult(const CFTCharge& charge, const Value& cardDetails) {
  return chargeResult(charge, "Sale", "NODATA", asJson(cardDetails));
}

Value authorisationResult(const CFTCharge& charge, const Value& cardDetails) {
  return chargeResult(charge, "Auth", "null", asJson(cardDetails));
}

Value chipSaleResult(const CFTCharge& charge, const Value& cardDetails) {
  Value result = swipedSaleResult(charge, cardDetails);
  result.set("AuthorizedAmount", Global::formatAmount(result["AuthorizedAmount"]));
  result.erase("status");
  result.erase("Date");
  return result;
}

Value captureResult(const CFTCharge& charge, const Value& request) {
  const Value cardinfo = cardinfoOf(request);
  // Text counts as finished JSON; encoding it again would add a second layer of quotes.
  return chargeResult(charge, "Capture", "null", cardinfo.text() ? cardinfo : asJson(cardinfo));
}

// No charge is consulted: amount and reference are echoed as the request gave them, and a missing
// one leaves its key out.
Value returnResult(const Value& request) {
  // Applications know a return by these words, although the charge is voided.
  return withoutNulls({
      {"AuthorizedAmount", request["amount"]},
      {"AuthCode", request["reference"]},
      {"Reference", "null"},
      {"Metadata", "null"},
      {"Voided", "NOTVoided"},
      {"Refunded", "Refunded"},
      {"cardinfo", cardinfoOf(request)},
      {"Module", kPinPadName},
      {"Transtype", "Return"},
      {"status", "APPROVED"},
      {"Date", Global::getDateStr(platform::wallTime())},
  });
}

Value errorResult(int code) { return Value::Map{{"error", code}}; }

// The code is text here but a number in errorResult, so readers of "error" meet both.
Value chipFailureResult() { return Value::Map{{"error", "5076"}}; }

Value detailsOf(const CFTCard& card) {
  // Half an expiry date is left out altogether; "12" and "2030" give "12,2030".
  const bool hasExpiry = card.expirationMonth && card.expirationYear;
  return withoutNulls({{"First6", valueOrNull(card.first6())},
                       {"Last4", valueOrNull(card.last4())},
                       {"Type", card.cardTypeString()},
                       {"ExpDate", hasExpiry ? Value(*card.expirationMonth + "," + *card.expirationYear) : Value()},
                       {"Name", valueOrNull(card.name)}});
}

std::string_view promptText(CFTEMVMessage message) {
  // Unsigned, a negative code becomes huge, so one comparison covers both ends: 44 gives the last
  // text, 45 "NONE".
  const auto code = static_cast<std::uint64_t>(message);
  return code < kPrompts.size() ? kPrompts[code] : "NONE";
}

}  // namespace tessaro::corvaflint

/*
 * Builds the requests of stand-alone card transactions and chooses how their responses are read.
 * The shared constructor puts the amount in field 1 and sets the layout and modifiers, and each
 * derived constructor then adds its own fields in order. Parameters meant for the PIN pad are
 * consumed during construction, so these must be in the transaction before a context is made.
 * Receipt keys are chosen only when a response arrives.
 */
#include "tessaro/maldora/contexts/financial.h"

#include "tessaro/maldora/wire/values.h"

namespace tessaro::maldora {
namespace {

// Fields of the requests, counted from the amount as 1.
constexpr std::size_t kPurchaseExtrasFlagField = 12;
constexpr std::size_t kPurchaseAddressField = 13;
constexpr std::size_t kPurchaseLevel2Field = 15;
constexpr std::size_t kRefundLastField = 6;
constexpr std::size_t kForcePostLevel2Field = 10;

}  // namespace

// An Ikom gets its card type from the gateway's reply, since its purchase, refund and force post
// layouts have no "CardType" field.
FinancialRezariContext::FinancialRezariContext(ContextHost& host, const Kind& kind, const std::string& amount)
    : RezariContext(host, kind.name, kind.transactionType), amount_(amount), kind_(kind) {
  appendRequestOption(amount);
  responseIndexDictionary = kind.layout(isIkom());
  ReceiptModifiers& modifiers = *responseModifier;
  if (isIkom()) modifiers["CardType"] = FromGatewayReply{"getMLHeaderCardType", &SPDHMessage::getMLHeaderCardType};
  modifiers["ResponseCode"] = FromGatewayReply{"getSpdhResponseCode", &SPDHMessage::getSpdhResponseCode};
  modifiers["LanguageCode"] = FromGatewayReply{"U"};
  modifiers["AccountType"] = FromGatewayReply{"D"};
}

Step FinancialRezariContext::process(const REZARIResponse& response) {
  chooseReceiptKeys();
  return processFinancialTransaction(response);
}

// Runs for each response because `isEmv` can change after construction. It starts from the plain
// keys every time, so the chip keys are never added twice.
void FinancialRezariContext::chooseReceiptKeys() {
  responseKeys = kind_.keys(isIkom());
  if (isEmv && kind_.addsEmvKeys) responseKeys = joined(*responseKeys, emvKeys());
}

std::string FinancialRezariContext::entryMode() const { return valueOf(params(), "pan") == "M" ? "M" : ""; }

// Each value has a fixed field of its own: a postal code without an address still goes to `field +
// 1`, and `field` stays empty.
void FinancialRezariContext::moveAddressTo(std::size_t field) {
  if (const auto address = take(params(), "avs_address")) appendRequestOption(withoutControlBytes(*address), field);
  if (const auto zipCode = take(params(), "avs_zipcode")) appendRequestOption(withoutControlBytes(*zipCode), field + 1);
}

// The values stay in the parameters, so `process` can still move them to the receipt extras.
void FinancialRezariContext::copyLevel2To(std::size_t field) {
  if (const auto invoice = valueOf(params(), "level2_invoice")) {
    appendRequestOption(withoutControlBytes(*invoice), field);
  }
  if (const auto tax = valueOf(params(), "level2_tax_amount")) {
    // A tax amount that `centsOf` cannot convert is passed on as it was given.
    appendRequestOption(cleanRezariAmount(centsOf(*tax).value_or(*tax)), field + 1);
  }
}

PurchaseRezariContext::PurchaseRezariContext(ContextHost& host, const std::string& amount)
    : FinancialRezariContext(host, {"PurchaseRezariContext", "00", purchaseLayout, purchaseKeys, false}, amount) {
  // Other PIN pads always get field 2, even if empty. An Ikom gets it only for a typed card
  // number.
  if (!isIkom() || !entryMode().empty()) appendRequestOption(entryMode());
  if (isIkom()) return;
  moveAddressTo(kPurchaseAddressField);
  copyLevel2To(kPurchaseLevel2Field);
  // Once erased, these no longer reach the receipt extras in `RezariContext::process`.
  params().erase("level2_invoice");
  params().erase("level2_tax_amount");
  // Any extra makes the list longer than 12. A postal code alone gives 14 fields, with "0" in
  // field 12 and field 13 empty; without extras the request stays at two.
  if (requestOptions.size() > kPurchaseExtrasFlagField) appendRequestOption("0", kPurchaseExtrasFlagField);
}

void PurchaseRezariContext::didRegister() {
  // Not "order_amount": the shortfall of a partial approval would be reported as a tip.
  const auto amount = valueOf(params(), "amount");
  host.transaction().transAmount = amount;
  if (amount) receipt()["TransAmount"] = *amount;
}

RefundRezariContext::RefundRezariContext(ContextHost& host, const std::string& amount)
    : FinancialRezariContext(host, {"RefundRezariContext", "04", refundLayout, refundKeys, true}, amount) {
  appendRequestOption(entryMode());
  // Pads the request to six fields, of which 3 to 6 are empty.
  appendRequestOption("", kRefundLastField);
}

PurchaseCorrectionRezariContext::PurchaseCorrectionRezariContext(ContextHost& host, const std::string& amount)
    : FinancialRezariContext(host, {"PurchaseCorrectionRezariContext", "11", refundLayout, refundKeys, true}, amount) {
  appendRequestOption(entryMode());
  // The gateway finds the purchase by its number, so the PIN pad gets a placeholder for the authorisation code.
  appendRequestOption("AAAAAAAA");
}

ForcePostRezariContext::ForcePostRezariContext(ContextHost& host, const std::string& amount)
    : FinancialRezariContext(host, {"ForcePostRezariContext", "03", forcePostLayout, forcePostKeys, true}, amount) {
  appendRequestOption(entryMode());
  // This is field 3, kept as an empty field when no code was given. The code leaves the
  // parameters.
  appendRequestOption(withoutControlBytes(take(params(), "authCode").value_or("")));
  copyLevel2To(kForcePostLevel2Field);
}

void ForcePostRezariContext::process() {
  // Must run first, because it sets "TransType" to "03" in the extras. The request itself still
  // goes out as "03".
  RezariContext::process();
  // Applications know a force post by the type of a completion.
  (*extraReceiptData)["TransType"] = "02";
}

}  // namespace tessaro::maldora

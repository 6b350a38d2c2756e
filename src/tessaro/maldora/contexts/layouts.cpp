/*
 * Describes where each value stands in a PIN pad's response and which values go on the receipt.
 * Layouts number the fields from 1 in list order, so inserting or removing a name shifts all the
 * fields after it. Key lists only select names, and their order has no bearing on positions. Both
 * depend on whether the PIN pad is an Ikom, so a transaction must use the same answer for its
 * layout and its keys.
 */
#include "tessaro/maldora/contexts/layouts.h"

namespace tessaro::maldora {
namespace {

/// Fields 1 to 13.
ReceiptKeys leadingFields() {
  return {"TransType",    "TransDateTime", "CentAmount",          "Pan",          "ExpiryDate", "ISOResponseCode",
          "ResponseCode", "AuthCode",      "UniqueTransactionId", "LanguageCode", "TerminalId", "SwipeIndicator",
          "AccountType"};
}

/// Fields 1 to 25 of most "I6" responses, and then `rest`.
IndexLayout ikomLayout(const ReceiptKeys& rest) {
  // 13 leading fields, these 4 and the 8 chip fields make 25, so `rest` starts at field 26. The
  // order of `emvKeys` is therefore part of this layout.
  const ReceiptKeys card = joined(leadingFields(), {"CardName", "CvmIndicator", "SAFIndicator", "LogonRequired"});
  return inOrder(joined(joined(card, emvKeys()), rest));
}

/// Fields 1 to 25 of every other PIN pad's responses, and then `rest`.
IndexLayout otherLayout(const ReceiptKeys& rest) {
  // These 12 names fill fields 14 to 25. The chip values are spread among others here, so
  // `emvKeys` cannot be reused.
  const ReceiptKeys card = {
      "AID",          "AppLabel", "AppPreferredName",  "CardName", "ARQC", "TVRARQC", "TCACC", "TVRTCACC",
      "CvmIndicator", "TSI",      "EMVCashBackAmount", "CardType"};
  return inOrder(joined(joined(leadingFields(), card), rest));
}

/// What every card transaction reports.
ReceiptKeys commonKeys(const ReceiptKeys& more) {
  return joined({"TransDateTime", "ISOResponseCode", "ResponseCode", "AuthCode", "CentAmount", "CvmIndicator", "Pan",
                 "SwipeIndicator", "AccountType", "LanguageCode", "UniqueTransactionId"},
                more);
}

// The Ikom layouts have no fields for these three.
ReceiptKeys withCardChecks(bool isIkom, const ReceiptKeys& keys) {
  return isIkom ? keys : joined(keys, {"CardType", "CvdResult", "AvsStatusCode"});
}

}  // namespace

IndexLayout inOrder(const ReceiptKeys& keys) {
  IndexLayout layout;
  std::size_t field = 0;
  // A name listed twice would keep its later position, and the count would still advance past
  // both.
  for (const std::string_view key : keys) layout[key] = ++field;
  return layout;
}

ReceiptKeys joined(ReceiptKeys first, const ReceiptKeys& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

IndexLayout purchaseLayout(bool isIkom) {
  // The cash back amount is field 26 and the echo data field 27.
  if (isIkom) return ikomLayout({"EMVCashBackAmount", "EMVEchoData"});
  return otherLayout({"EncryptedCardInfo", "EMVEchoData", "TipAmount", "CvdResult", "AvsStatusCode"});
}

IndexLayout preauthLayout(bool isIkom) {
  if (!isIkom) {
    IndexLayout layout = otherLayout({"EncryptedTrack2", "EchoData", "TipAmount", "CvdResult", "AvsStatusCode"});
    // `preauthKeys` asks for "CardPlan", which this layout lacks, so it becomes a second name for
    // field 25.
    layout["CardPlan"] = layout["CardType"];
    return layout;
  }
  const ReceiptKeys card = {
      "TransType",       "TransDateTime",   "CentAmount",     "Pan",          "ExpiryDateServiceCode",
      "EncryptedTrack2", "ISOResponseCode", "ResponseCode",   "AuthCode",     "UniqueTransactionId",
      "LanguageCode",    "TerminalId",      "SwipeIndicator", "AccountType",  "CardName",
      "CardPlan",        "CvmIndicator",    "SAFIndicator",   "LogonRequired"};
  // The extra track and plan fields make 19 card fields instead of 17, which puts the chip fields
  // at 20 to 27 and "EMVEchoData" at 28.
  IndexLayout layout = inOrder(joined(joined(card, emvKeys()), {"EMVEchoData"}));
  // Both names read field 19.
  layout["MSREchoData"] = layout["LogonRequired"];
  return layout;
}

IndexLayout completionLayout(bool isIkom) {
  if (isIkom) return ikomLayout({"EMVEchoData"});
  return otherLayout({"EncryptedCardInfo", "EchoData", "TipAmount", "CvdResult", "AvsStatusCode"});
}

IndexLayout refundLayout(bool isIkom) {
  return isIkom ? purchaseLayout(isIkom) : otherLayout({"EncryptedCardInfo", "EMVEchoData"});
}

IndexLayout forcePostLayout(bool isIkom) {
  // There is no "EncryptedCardInfo" here, so "EMVEchoData" is field 26 rather than 27 as in a
  // purchase.
  return isIkom ? purchaseLayout(isIkom) : otherLayout({"EMVEchoData", "TipAmount", "CvdResult", "AvsStatusCode"});
}

ReceiptKeys emvKeys() { return {"AID", "AppLabel", "AppPreferredName", "ARQC", "TVRARQC", "TCACC", "TVRTCACC", "TSI"}; }

ReceiptKeys purchaseKeys(bool isIkom) {
  // The chip keys are always included, which is why `PurchaseRezariContext` does not ask for them
  // to be added.
  return withCardChecks(isIkom, joined(commonKeys({"TransType", "ExpiryDate"}), emvKeys()));
}

ReceiptKeys preauthKeys(bool isIkom) {
  return withCardChecks(isIkom, commonKeys({"TransType", "ExpiryDateServiceCode", "CardPlan"}));
}

// The check results are left out because the refund layout of other PIN pads has no fields for
// them.
ReceiptKeys refundKeys(bool isIkom) {
  ReceiptKeys keys = commonKeys({"TransType", "ExpiryDate"});
  if (!isIkom) keys.emplace_back("CardType");
  return keys;
}

// "TransType" is not among these keys; `ForcePostRezariContext` supplies it in its receipt extras.
ReceiptKeys forcePostKeys(bool isIkom) { return withCardChecks(isIkom, commonKeys({"ExpiryDate"})); }

// Six general names come first, then eleven host totals and the same eleven for the PIN pad.
// Numbered by `inOrder`, the host's would be fields 7 to 17 and the PIN pad's 18 to 28.
ReceiptKeys batchCloseKeys() {
  return {"TransType",
          "TransDateTime",
          "ResponseCode",
          "LanguageCode",
          "TerminalId",
          "BatchNumber",
          "HostPurchaseCount",
          "HostPurchaseAmount",
          "HostRefundCount",
          "HostRefundAmount",
          "HostVoidCount",
          "HostVoidAmount",
          "HostPaymentCount",
          "HostPaymentAmount",
          "HostPaymentVoidCount",
          "HostPaymentVoidAmount",
          "HostCreditApplicationCount",
          "PedPurchaseCount",
          "PedPurchaseAmount",
          "PedRefundCount",
          "PedRefundAmount",
          "PedVoidCount",
          "PedVoidAmount",
          "PedPaymentCount",
          "PedPaymentAmount",
          "PedPaymentVoidCount",
          "PedPaymentVoidAmount",
          "PedCreditApplicationCount"};
}

}  // namespace tessaro::maldora

/*
 * Collects what a receipt needs and lays it out as plain text, one item to a line. The factories
 * combine the transaction's details with the header, footer and merchant texts from the
 * properties, and the signature variant only adds a flag. `getPreformattedReceiptText` then passes
 * the parts in printing order to a small builder, which looks up the labels in the text manager
 * and leaves out anything without text.
 */
#include "tessaro/derarevi/receipt/receipt_data.h"

#include <fmt/format.h>

#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/request/disposal.h"

namespace tessaro::derarevi {

namespace {

// Only cash and cheque are named; all other process types share the plain labels, and any
// transaction type but a refund counts as a sale.
std::string_view typeLabel(const TransactionDetails& details) {
  const bool isRefund = details.transactionType == TransactionDetails::Type::refund;
  if (details.processType == TransactionDetails::ProcessType::cash) return isRefund ? "CASH REFUND" : "CASH SALE";
  if (details.processType == TransactionDetails::ProcessType::cheque) return isRefund ? "CHEQUE REFUND" : "CHEQUE SALE";
  return isRefund ? "REFUND" : "SALE";
}

// Every state other than completed reads as declined, including one that is still under way.
std::string_view resultLabel(const TransactionDetails& details) {
  return details.state == TransactionDetails::State::completed ? "APPROVED" : "DECLINED";
}

std::string money(const TransactionDetails& details, const std::string& major) {
  return details.currency ? details.currency->charCode + " " + major : major;
}

// Keeps a reference to the wording, so the text manager must outlive the builder.
class ReceiptText {
 public:
  explicit ReceiptText(const TextManager& wording) : wording_(wording) {}

  void line(OptionalTextView text) {
    if (hasText(text)) text_.append(*text).push_back('\n');
  }
  void label(std::string_view english) { line(wording_.wordLabel(english)); }
  // Without a value the label is dropped too, so no line ends in a bare colon.
  void field(std::string_view english, OptionalTextView value) {
    if (hasText(value)) line(fmt::format("{}: {}", wording_.wordLabel(english), *value));
  }
  const std::string& text() const { return text_; }

 private:
  const TextManager& wording_;
  std::string text_;
};

}  // namespace

ReceiptData ReceiptData::getReceiptDataWithTransactionDetails(Details details, const Properties& properties) {
  // Must come before the return, which moves `details` away. If the identifier can't be read, the
  // receipt is made without it.
  const auto merchant = unlessDisposed([&] { return Result<OptionalText>(details->getMerchantIdentifier()); });
  return {.details = std::move(details),
          .header = properties.receiptHeader(),
          .merchantNameAddress = properties.merchantNameAddress(),
          .merchantIdentifier = merchant.value_or(std::nullopt),
          .footer = properties.receiptFooter()};
}

ReceiptData ReceiptData::getLinkedRefundReceiptDataWithTransactionDetails(Details details,
                                                                          const Properties& properties) {
  return getReceiptDataWithTransactionDetails(std::move(details), properties);
}

ReceiptData ReceiptData::getSignatureReceiptDataWithTransactionDetails(Details details, const Properties& properties) {
  ReceiptData receipt = getReceiptDataWithTransactionDetails(std::move(details), properties);
  receipt.asksForSignature = true;
  return receipt;
}

std::string ReceiptData::getPreformattedReceiptText(const TextManager& textManager, bool merchantReceipt) const {
  ReceiptText receipt(textManager);
  receipt.line(header);
  receipt.line(merchantNameAddress);
  receipt.field("Merchant ID", merchantIdentifier);
  receipt.field("Terminal ID", details->terminalIdentifier);
  receipt.field("Date", details->dateTime);
  receipt.label(typeLabel(*details));
  receipt.field("Card", details->getPan());
  receipt.field("AID", details->applicationIdentifier);
  if (details->gratuity != 0) receipt.field("Gratuity", money(*details, details->getGratuityAmountMajor()));
  receipt.field("Total", money(*details, details->getTotalAmountMajor()));
  // A receipt to be signed shows no result; it gets the signature line further down instead.
  if (!asksForSignature) receipt.label(resultLabel(*details));
  receipt.field("Authorisation code", details->authCode);
  receipt.field("Reference", details->deraReviReference);
  receipt.label(merchantReceipt ? "MERCHANT COPY" : "CUSTOMER COPY");
  if (asksForSignature) receipt.field("Signature", "____________________");
  receipt.line(footer);
  return receipt.text();
}

}  // namespace tessaro::derarevi

// A transaction's receipt, as data and as plain text.
#pragma once

#include <memory>

#include "tessaro/derarevi/model/transaction_details.h"

namespace tessaro::derarevi {

class DeraReviMobilePropertiesImpl;

/// The application's wording of receipts.
class TextManager {
 public:
  virtual ~TextManager() = default;
  /// What stands before a receipt in a message.
  virtual OptionalText getReceiptFromText() const { return "Receipt from"; }
  /// Translates a label, such as "Total" or "APPROVED". docs/derarevi.md lists them.
  virtual std::string wordLabel(std::string_view english) const { return std::string(english); }
};

struct ReceiptData {
  using Details = std::shared_ptr<const TransactionDetails>;
  using Properties = DeraReviMobilePropertiesImpl;

  static ReceiptData getReceiptDataWithTransactionDetails(Details details, const Properties& properties);
  static ReceiptData getLinkedRefundReceiptDataWithTransactionDetails(Details details, const Properties& properties);
  /// For the cardholder to sign, before the transaction has a result.
  static ReceiptData getSignatureReceiptDataWithTransactionDetails(Details details, const Properties& properties);

  /// Lines for which there is no value are left out.
  std::string getPreformattedReceiptText(const TextManager& textManager, bool merchantReceipt) const;

  Details details;
  OptionalText header;
  OptionalText merchantNameAddress;
  OptionalText merchantIdentifier;
  OptionalText footer;
  bool asksForSignature = false;
};

}  // namespace tessaro::derarevi

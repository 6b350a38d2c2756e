// The result of one gateway exchange, and of one reader transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/ulmepay/gateway/currency_amount.h"
#include "tessaro/ulmepay/gateway/xml_text.h"

namespace tessaro::ulmepay {

struct TenderStationReceiptInfo;

/// The fields that the working response and the SOAP model of a response have in common.
struct TransactionOutcome : TenderStationUesoapObject {
  std::int32_t BatchRefNum = 0;
  std::int32_t BatchNum = 0;
  std::optional<std::string> Result;
  std::optional<std::string> ResultCode;
  std::optional<std::string> AuthCode;
  std::optional<std::string> AvsResultCode;
  std::optional<std::string> AvsResult;
  std::optional<std::string> CardCodeResultCode;
  std::optional<std::string> CardCodeResult;
  std::optional<std::string> ErrorCode;
  std::optional<std::string> Error;
  std::int32_t CustNum = 0;
  std::optional<std::string> AcsUrl;
  std::optional<std::string> Payload;
  std::optional<std::string> VpasResultCode;
  bool isDuplicate = false;
  std::optional<TenderStationCurrencyAmount> ConvertedAmount;
  std::optional<std::string> ConvertedAmountCurrency;
  std::optional<TenderStationCurrencyAmount> ConversionRate;
  std::optional<std::string> Status;
  std::optional<std::string> StatusCode;
  std::optional<std::string> RemainBalance;
  std::optional<std::string> cashbackAmount;
  /// The issuer's chip data for the reader, as JSON text.
  std::optional<std::string> iccData;

 protected:
  void readOutcome(const XmlFields& fields);
};

struct TenderStationTransactionResponse : TransactionOutcome {
  TenderStationTransactionResponse() = default;
  explicit TenderStationTransactionResponse(std::string_view xml);

  /// Later operations on the transaction are addressed by it.
  std::optional<std::string> RefNum;
  std::optional<std::string> authAmount;
  std::optional<std::string> procRefNum;

  // The reader side fills the rest.
  std::optional<std::string> CardReadResult;
  bool isSignatureRequire = false;
  std::shared_ptr<TenderStationReceiptInfo> receiptInfo;
  std::optional<std::string> maskedCardNum;
  std::optional<std::string> cardHolderName;
  std::optional<std::string> cardType;
  std::optional<std::string> expirationDate;
  std::int32_t cvmResult = 0;
  /// "swipe", "contactless", "insert", "manually" or "fallback".
  std::optional<std::string> transactionType;
};

}  // namespace tessaro::ulmepay

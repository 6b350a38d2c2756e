/*
 * Fills a response object from the text of one gateway reply. The constructor wraps the text in an
 * XmlFields, lets `readOutcome` take the fields shared with other response models, then reads its
 * own three; the type of each target picks the conversion. An element that is missing sets its
 * text field to the empty text, so after parsing these fields hold a value even where the gateway
 * sent none.
 */
#include "tessaro/ulmepay/gateway/transaction_response.h"

namespace tessaro::ulmepay {

void TransactionOutcome::readOutcome(const XmlFields& fields) {
  fields.read("BatchRefNum", BatchRefNum);
  fields.read("BatchNum", BatchNum);
  fields.read("Result", Result);
  fields.read("ResultCode", ResultCode);
  fields.read("AuthCode", AuthCode);
  fields.read("AvsResultCode", AvsResultCode);
  fields.read("AvsResult", AvsResult);
  fields.read("CardCodeResultCode", CardCodeResultCode);
  fields.read("CardCodeResult", CardCodeResult);
  fields.read("ErrorCode", ErrorCode);
  fields.read("CustNum", CustNum);
  fields.read("Error", Error);
  fields.read("AcsUrl", AcsUrl);
  fields.read("Payload", Payload);
  fields.read("VpasResultCode", VpasResultCode);
  fields.read("isDuplicate", isDuplicate);
  fields.read("ConvertedAmount", ConvertedAmount);
  fields.read("ConvertedAmountCurrency", ConvertedAmountCurrency);
  fields.read("ConversionRate", ConversionRate);
  fields.read("Status", Status);
  fields.read("StatusCode", StatusCode);
  fields.read("RemainingBalance", RemainBalance);
  fields.read("iccData", iccData);
}

TenderStationTransactionResponse::TenderStationTransactionResponse(std::string_view xml) {
  const XmlFields fields(xml);
  // `fields` only views `xml`, so the caller's text has to last no longer than this constructor.
  readOutcome(fields);
  fields.read("RefNum", RefNum);
  fields.read("AuthAmount", authAmount);
  fields.read("procrefnum", procRefNum);
}

}  // namespace tessaro::ulmepay

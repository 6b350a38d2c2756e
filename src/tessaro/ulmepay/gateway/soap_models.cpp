/*
 * Converts between the gateway's SOAP XML and the record types. Each constructor lays an XmlFields
 * over the text and copies elements by name into members, so the element names here are the
 * contract with the gateway, even where a member is called something else. Only the transaction
 * detail is also written back, by getXML, with small helpers that pair each value with its XML
 * type.
 */
#include "tessaro/ulmepay/gateway/soap_models.h"

namespace tessaro::ulmepay {
namespace {

// An absent value is written as an element with empty text, not left out, so the receiver sees no
// difference between absent and empty.
std::string stringElement(std::string_view name, const std::optional<std::string>& text) {
  return textElement(name, "xsd:string", text.value_or(""));
}

// For amounts kept as text. The text is passed on without a check that it is a number.
std::string doubleElement(std::string_view name, const std::optional<std::string>& text) {
  return textElement(name, "xsd:double", text.value_or(""));
}

// For typed amounts, written through toString. The member's type picks the overload: Discount
// comes here, taxAmount goes to the one for text.
std::string doubleElement(std::string_view name, const std::optional<TenderStationCurrencyAmount>& amount) {
  return textElement(name, "xsd:double", amount ? amount->toString() : "");
}

}  // namespace

TenderStationUesoapReceipt::TenderStationUesoapReceipt(std::string_view xml) {
  const XmlFields fields(xml);
  // The gateway calls this element RefNum, as it does the transaction's number. The member's
  // longer name keeps the two apart.
  fields.read("RefNum", ReceiptRefNum);
  fields.read("Name", Name);
  fields.read("ResultCode", ResultCode);
  fields.read("Target", Target);
  fields.read("Subject", Subject);
  fields.read("FromEmail", FromEmail);
  fields.read("ContentType", ContentType);
  fields.read("TemplateText", TemplateText);
}

TenderStationUesoapCreditCardData::TenderStationUesoapCreditCardData(std::string_view xml) {
  const XmlFields fields(xml);
  fields.read("CardType", CardType);
  fields.read("CardNumber", CardNumber);
  fields.read("CardExpiration", CardExpiration);
  fields.read("CardCode", CardCode);
  fields.read("AvsStreet", AvsStreet);
  fields.read("AvsZip", AvsZip);
  fields.read("CardPresent", CardPresent);
  fields.read("MagStripe", MagStripe);
  fields.read("DUKPT", DUKPT);
  fields.read("Signature", Signature);
  fields.read("TermType", TermType);
  fields.read("MagSupport", MagSupport);
  fields.read("XID", XID);
  fields.read("CAVV", CAVV);
  fields.read("ECI", ECI);
  fields.read("InternalCardAuth", InternalCardAuth);
  fields.read("Pares", Pares);
  fields.read("EmvData", EmvData);
}

TenderStationUesoapTransactionResponse::TenderStationUesoapTransactionResponse(std::string_view xml) {
  const XmlFields fields(xml);
  // Fills the fields inherited from TransactionOutcome. The reads below add what this reply has
  // beyond them.
  readOutcome(fields);
  fields.read("RefNum", RefNum);
  fields.read("AuthAmount", authAmount);
  // This element's name starts with a small letter, unlike its neighbours.
  fields.read("cashback", cashbackAmount);
}

TenderStationUesoapGetReportResponse::TenderStationUesoapGetReportResponse(std::string_view xml) {
  const XmlFields fields(xml);
  fields.read("getReportReturn", GetReportReturn);
}

TenderStationUesoapTransactionObject::TenderStationUesoapTransactionObject(std::string_view xml) {
  const XmlFields fields(xml);
  fields.read("Status", Status);
  fields.read("TransactionType", TransactionType);
  fields.read("DateTime", DateTime);
  fields.read("AccountHolder", AccountHolder);
  fields.read("User", User);
  fields.read("Source", Source);
  fields.read("ServerIP", ServerIP);
  fields.read("ClientIP", ClientIP);
  fields.read("CustomerID", CustomerID);
  // Shortens two of the gateway's names to letters, which only works after the read above. "Auth
  // Only" becomes "A" and "Sale" becomes "S"; any other text stays as it came, and an absent type
  // stays absent. The second test cannot match the result of the first.
  if (TransactionType == "Auth Only") TransactionType = "A";
  if (TransactionType == "Sale") TransactionType = "S";
}

TenderStationUesoapTransactionDetail::TenderStationUesoapTransactionDetail(std::string_view xml) {
  const XmlFields fields(xml);
  // Amount and Tax are kept as the text that the gateway sent, while Discount, Shipping, Subtotal
  // and Tip go into typed amounts.
  fields.read("Amount", amountOwe);
  fields.read("Clerk", Clerk);
  fields.read("Currency", Currency);
  fields.read("Description", Description);
  fields.read("Discount", Discount);
  fields.read("Invoice", Invoice);
  fields.read("OrderID", OrderID);
  fields.read("PONum", PONum);
  fields.read("Shipping", Shipping);
  fields.read("Subtotal", Subtotal);
  fields.read("Table", Table);
  fields.read("Tax", taxAmount);
  fields.read("Terminal", Terminal);
  fields.read("Tip", Tip);
  fields.read("AllowPartialAuth", AllowPartialAuth);
  fields.read("Comments", Comments);
  fields.read("NonTax", NonTax);
}

// Writes the same fifteen elements in the same order each time, whether or not the members are
// set. Comments, NonTax and CheckNum have no element here, so a detail that is read and written
// again does not carry them.
std::string TenderStationUesoapTransactionDetail::getXML() const {
  std::string xml = doubleElement("Amount", amountOwe);
  xml += stringElement("Clerk", Clerk);
  // Currency is a plain number, so one that was never set goes out as "0" and not as an empty
  // element.
  xml += textElement("Currency", "xsd:integer", std::to_string(Currency));
  xml += stringElement("Description", Description);
  xml += doubleElement("Discount", Discount);
  xml += stringElement("Invoice", Invoice);
  xml += stringElement("OrderID", OrderID);
  xml += stringElement("PONum", PONum);
  xml += doubleElement("Shipping", Shipping);
  xml += doubleElement("Subtotal", Subtotal);
  xml += stringElement("Table", Table);
  xml += doubleElement("Tax", taxAmount);
  xml += stringElement("Terminal", Terminal);
  xml += doubleElement("Tip", Tip);
  // The gateway spells its booleans so.
  xml += textElement("AllowPartialAuth", "xsd:boolean", AllowPartialAuth ? "Yes" : "No");
  return xml;
}

}  // namespace tessaro::ulmepay

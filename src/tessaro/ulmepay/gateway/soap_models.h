// The record types of the gateway's SOAP interface, for applications that speak it themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/value.h"
#include "tessaro/ulmepay/gateway/transaction_response.h"

namespace tessaro::ulmepay {

// Records that the library only carries, under the gateway's own field names.
using uesoapAddress = Value::Map;
using uesoapCheckData = Value::Map;
using uesoapCheckTrace = Value::Map;
using uesoapRecurring = Value::Map;

/// A receipt template.
struct TenderStationUesoapReceipt : TenderStationUesoapObject {
  // Declaring the constructor below would otherwise remove this one, and applications also build
  // records by hand.
  TenderStationUesoapReceipt() = default;
  // Explicit, so that a piece of text is not turned into a record by accident when passed to a
  // function.
  explicit TenderStationUesoapReceipt(std::string_view xml);

  // Read from the element RefNum. Zero is the starting value, so it does not prove that the
  // gateway sent a number.
  std::int32_t ReceiptRefNum = 0;
  std::optional<std::string> Name;
  std::optional<std::string> ResultCode;
  std::optional<std::string> Target;
  std::optional<std::string> Subject;
  std::optional<std::string> FromEmail;
  std::optional<std::string> ContentType;
  std::optional<std::string> TemplateHTML;
  std::optional<std::string> TemplateText;
};

// Card data as plain text, including the number, the code and the stripe. Do not pass these fields
// to debugLog as they are; kMask is there to stand in for them.
struct TenderStationUesoapCreditCardData : TenderStationUesoapObject {
  TenderStationUesoapCreditCardData() = default;
  explicit TenderStationUesoapCreditCardData(std::string_view xml);

  std::optional<std::string> CardType;
  std::optional<std::string> CardNumber;
  std::optional<std::string> CardExpiration;
  std::optional<std::string> CardCode;
  std::optional<std::string> AvsStreet;
  std::optional<std::string> AvsZip;
  // A plain flag: false is both the starting value and a real "no", and the record cannot tell
  // them apart.
  bool CardPresent = false;
  std::optional<std::string> MagStripe;
  std::optional<std::string> DUKPT;
  std::optional<std::string> Signature;
  std::optional<std::string> TermType;
  std::optional<std::string> MagSupport;
  std::optional<std::string> XID;
  std::optional<std::string> CAVV;
  // As with the flags, zero may mean that nothing was read.
  std::int32_t ECI = 0;
  bool InternalCardAuth = false;
  std::optional<std::string> Pares;
  std::optional<std::string> EmvData;
};

// The general result of the transaction sits in the base, where readOutcome fills it. Only the
// number and the authorised amount are declared here.
struct TenderStationUesoapTransactionResponse : TransactionOutcome {
  TenderStationUesoapTransactionResponse() = default;
  explicit TenderStationUesoapTransactionResponse(std::string_view xml);

  // A number here but text in the request object, so using it for a follow-up request takes a
  // conversion.
  std::int32_t RefNum = 0;
  // Optional, so a reply without an amount stays distinct from one that authorised zero.
  std::optional<TenderStationCurrencyAmount> authAmount;
};

struct TenderStationUesoapGetReportResponse : TenderStationUesoapObject {
  TenderStationUesoapGetReportResponse() = default;
  explicit TenderStationUesoapGetReportResponse(std::string_view xml);

  // The report exactly as the element held it. Nothing here interprets its content.
  std::optional<std::string> GetReportReturn;
};

// The one record here that goes both ways: built from a reply's XML, or filled by hand and written
// with getXML.
struct TenderStationUesoapTransactionDetail : TenderStationUesoapObject {
  TenderStationUesoapTransactionDetail() = default;
  explicit TenderStationUesoapTransactionDetail(std::string_view xml);

  /// The elements of a request, with none around them.
  std::string getXML() const;

  // The element Amount, as text. getXML writes it unchanged under the type double, so whoever sets
  // it must supply a valid number.
  std::optional<std::string> amountOwe;
  std::optional<std::string> Clerk;
  std::int32_t Currency = 0;
  std::optional<std::string> Description;
  // When absent, getXML writes an empty element; an amount of zero is written as its own text.
  std::optional<TenderStationCurrencyAmount> Discount;
  std::optional<std::string> Invoice;
  std::optional<std::string> OrderID;
  std::optional<std::string> PONum;
  std::optional<TenderStationCurrencyAmount> Shipping;
  std::optional<TenderStationCurrencyAmount> Subtotal;
  std::optional<std::string> Table;
  // The element Tax, held as text under the same rule as amountOwe.
  std::optional<std::string> taxAmount;
  std::optional<std::string> Terminal;
  std::optional<TenderStationCurrencyAmount> Tip;
  // getXML always states it, so leaving it alone sends an explicit "No".
  bool AllowPartialAuth = false;
  std::optional<std::string> CheckNum;
  std::optional<std::string> Comments;
  bool NonTax = false;
};

/// A transaction as the gateway stores it. The records inside it are not read from XML.
struct TenderStationUesoapTransactionObject : TenderStationUesoapObject {
  TenderStationUesoapTransactionObject() = default;
  explicit TenderStationUesoapTransactionObject(std::string_view xml);

  std::optional<std::string> Status;
  // Still empty after construction from XML. Whoever has the response's own XML can build the
  // record from it and assign it here.
  std::optional<TenderStationUesoapTransactionResponse> Response;
  // After construction from XML this is "A" for "Auth Only" and "S" for "Sale", and otherwise the
  // gateway's own text. A value assigned by hand is not converted.
  std::optional<std::string> TransactionType;
  std::optional<uesoapCheckTrace> CheckTrace;
  // Kept as the gateway's text, so comparing or sorting by time needs parsing first.
  std::optional<std::string> DateTime;
  std::optional<std::string> AccountHolder;
  std::optional<TenderStationUesoapTransactionDetail> Details;
  std::optional<TenderStationUesoapCreditCardData> CreditCardData;
  std::optional<std::string> User;
  std::optional<std::string> Source;
  std::optional<std::string> ServerIP;
  std::optional<std::string> ClientIP;
  std::optional<std::string> CustomerID;
  std::optional<uesoapAddress> BillingAddress;
  std::optional<uesoapAddress> ShippingAddress;
};

// Plain data with no base, no constructor from XML and no getXML. The application fills it and
// turns it into XML itself.
struct TenderStationUesoapTransactionRequestObject {
  std::optional<std::string> Command;
  bool IgnoreDuplicate = false;
  std::optional<std::string> AuthCode;
  // Text, unlike the number in the transaction response.
  std::optional<std::string> RefNum;
  std::optional<std::string> AccountHolder;
  // Its getXML returns bare elements, so the code that writes the request has to put the enclosing
  // element around them.
  std::optional<TenderStationUesoapTransactionDetail> Details;
  std::optional<TenderStationUesoapCreditCardData> CreditCardData;
  std::optional<uesoapCheckData> CheckData;
  std::optional<std::string> ClientIP;
  std::optional<std::string> CustomerID;
  std::optional<uesoapAddress> BillingAddress;
  std::optional<uesoapAddress> ShippingAddress;
  bool CustReceipt = false;
  std::optional<std::string> CustReceiptName;
  // Nothing here fills it in. softwareText builds the text that the library uses to introduce the
  // application.
  std::optional<std::string> Software;
  std::optional<uesoapRecurring> RecurringBilling;
  std::optional<std::string> Location;
  std::optional<std::string> LineItemData;
  std::optional<std::string> CustomFieldsData;
  std::optional<std::string> EntryMode;
};

}  // namespace tessaro::ulmepay

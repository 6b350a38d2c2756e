/*
 * Turns two kinds of raw answer, the middleware's outcome and the server's JSON reply, into the
 * flat maps that the application receives. readerResult and buildDict sort out failures first and
 * return those as a map with "error" alone, so a caller can tell success by the absence of that
 * key. Result amounts carry no decimal point on either path, while processAmt goes the other way
 * and puts one into a requested amount. Nothing is kept between calls.
 */
#include "tessaro/drivers/ulmepay/results.h"

#include <array>

#include "tessaro/core/text.h"
#include "tessaro/services/global.h"
#include "tessaro/services/https_control.h"

namespace tessaro::ulmepay {
namespace {

/// Not JSON.
constexpr std::string_view kNoCardInfo =
    "{\n    First6 = 000000;\n    Last4 = 0000;\n    Name = Null;\n    Type = Null;\n}";

std::string_view nameOf(TransType kind) {
  constexpr std::array<std::string_view, 5> kNames{"SALE", "VOID", "RETURN", "AUTHORIZE", "CAPTURE"};
  // The names follow the enum, which starts at 1: voiding is 2 and picks index 1, "VOID". A new
  // kind needs its name at the matching place, or the index runs past the end.
  return kNames[static_cast<std::size_t>(kind) - 1];
}

Value errorResult(std::string text) { return Value::Map{{"error", std::move(text)}}; }

// The result carries this as JSON text in a single entry, not as a nested map.
std::string cardInfo(const TenderStationTransactionResponse& response) {
  const std::string number = response.maskedCardNum.value_or("");
  // "123456xxxx7890" gives "123456" and "7890". With fewer than six characters both parts become
  // zeros, which also keeps substr within the text.
  const bool isWhole = number.size() >= 6;
  return *Global::genJSONFrom(Value::Map{{"First6", isWhole ? number.substr(0, 6) : "000000"},
                                         {"Last4", isWhole ? number.substr(number.size() - 4) : "0000"},
                                         {"Type", response.cardType.value_or("")},
                                         {"ExpDate", response.expirationDate.value_or("")},
                                         {"Name", response.cardHolderName.value_or("")}});
}

std::string minorUnits(const std::optional<std::string>& authorised, std::string_view requested) {
  // An authorised amount that can be read wins over the requested one, and if neither can be read
  // the result is "0". "12.34" becomes "1234"; "12.345" is rounded up to "1235".
  auto amount = Decimal::parseLeading(authorised.value_or(""));
  if (!amount) amount = Decimal::parse(TenderStationCurrencyAmount(requested).toString());
  return amount.value_or(Decimal{}).shifted(2).fixedText(0, Rounding::halfUp);
}

std::string textOf(const Value& value) { return value.isNull() ? "" : value.description(); }

/// "0.50" gives "050".
std::string withoutPoint(const Value& amount) {
  std::string text = amount.number() ? amount.number()->fixedText(2) : textOf(amount);
  // A single decimal is filled up first, so "12.5" ends as "1250" and not as "125". The size check
  // keeps the index from wrapping round on an empty text.
  if (text.size() >= 2 && text[text.size() - 2] == '.') text += '0';
  return replaceAll(text, ".", "");
}

}  // namespace

std::string processAmt(std::string_view amount) {
  if (contains(amount, ".")) return std::string(amount);
  // Three digits leave one in front of the point: "5" becomes "005" and then "0.05".
  std::string digits = padLeft(amount, 3, '0');
  return digits.insert(digits.size() - 2, ".");
}

Value readerResult(const Outcome& outcome, TransType kind, std::string_view requestedAmount, platform::WallTime time) {
  const std::string error = outcome ? outcome->Error.value_or("") : "";
  // Error may hold the word "Approved", which is no failure. Any other text there is handed on as
  // the error.
  if (!error.empty() && error != "Approved") return errorResult(error);
  // A missing outcome, a missing status and any status but exactly "Approved" all count as
  // cancelled.
  if (!outcome || outcome->Status != "Approved") return errorResult("Cancelled");
  return Value::Map{{"AuthorizedAmount", minorUnits(outcome->authAmount, requestedAmount)},
                    {"AuthCode", outcome->AuthCode.value_or("")},
                    {"Reference", outcome->RefNum.value_or("")},
                    {"Metadata", "NODATA"},
                    {"Voided", "NOTVoided"},
                    {"Refunded", "NotRefunded"},
                    {"Cardinfo", cardInfo(*outcome)},
                    {"Module", kReaderName},
                    {"Transtype", nameOf(kind)},
                    {"Status", "APPROVED"},
                    {"Date", Global::getDateStr(time)}};
}

Value reportOf(Value result) {
  // finishOnReader masks the entry under this same lower-case key before logging. The two
  // spellings must stay alike, or the card data would be logged.
  result.set("cardinfo", result["Cardinfo"]);
  result.erase("Cardinfo");
  return result;
}

Value buildDict(const Value& reply, const std::optional<Error>& transportError, TransType kind, const Value& request) {
  // Used only where the reply brings no message of its own. Without a transport error,
  // kExchangeFailed stands in.
  const std::string failed = std::to_string(transportError ? transportError->code : HTTPSControl::kExchangeFailed);
  if (reply.contains("error")) return errorResult(reply["error"]["message"].text().value_or(failed));
  if (reply["data"].map() == nullptr) return errorResult(failed);

  const Value& details = reply["data"]["details"];
  return Value::Map{{"AuthCode", textOf(details["authCode"])},
                    {"transactionDate", textOf(details["transactionDate"])},
                    {"Status", toUpper(textOf(reply["data"]["status"]["result"]))},
                    {"Reference", textOf(details["refNum"])},
                    {"AuthorizedAmount", withoutPoint(details["amount"])},
                    {"Cardhash", "null"},
                    {"Transtype", nameOf(kind)},
                    {"Voided", kind == TransType::voiding ? "Voided" : "NOT Voided"},
                    {"Refunded", kind == TransType::returning ? "Refunded" : "NOT Refunded"},
                    {"Module", kReaderName},
                    {"Cardinfo", request.contains("Cardinfo") ? request["Cardinfo"] : Value(kNoCardInfo)}};
}

}  // namespace tessaro::ulmepay

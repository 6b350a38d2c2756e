/*
 * Turns a PIN pad response into receipt entries in two passes. fillReceipt() copies the fields
 * that a layout assigns to the wanted keys, some of them still in raw form.
 * applyReceiptModifiers() then goes through a table of modifiers: a Rewrite replaces raw entries
 * with finished ones, and a FromGatewayReply fills a blank entry from the gateway reply kept in
 * the transaction. The second pass works on what the first one left, so it has to come after it.
 */
#include "tessaro/maldora/contexts/receipt.h"

#include "tessaro/core/utf8.h"
#include "tessaro/maldora/log.h"
#include "tessaro/maldora/wire/values.h"

namespace tessaro::maldora {
namespace {

// The prefix also covers "ExpiryDateServiceCode", so the raw field is masked in the log like the
// finished one.
bool holdsCardData(std::string_view key) { return key == "Pan" || key.starts_with("ExpiryDate"); }

OptionalText fromGatewayReply(const Transaction& transaction, const FromGatewayReply& source) {
  const auto& reply = transaction.gatewayMLSpdhMessage;
  if (!reply) return std::nullopt;
  // A getter takes precedence over the name. Either way the bytes are read as Latin-1 and
  // converted below, because Fields holds UTF-8.
  const OptionalText bytes = source.getter ? ((*reply).*source.getter)() : reply->getFIDElement(source.name);
  if (!bytes) return std::nullopt;
  std::string text = utf8::fromLatin1(asBytes(*bytes));
  if (source.getter) logLine("method invoker returns {}", text);
  return text;
}

void modifyRezariDateTime(Transaction& transaction, const TerminalSettings&) {
  logLine("Modifying RezariDateTime");
  Fields& receipt = transaction.vOrirerReceipt;
  // take() removes the raw entry, so the receipt keeps only the two parts made from it, and a
  // second pass finds nothing to convert.
  const auto dateTime = take(receipt, "TransDateTime");
  if (!dateTime) return;
  receipt["TransDate"] = convertRezariDateTimeToDate(*dateTime);
  receipt["TransTime"] = convertRezariDateTimeToTime(*dateTime);
}

void modifyRezariCentAmount(Transaction& transaction, const TerminalSettings& settings) {
  logLine("Modifying RezariCentAmount");
  Fields& receipt = transaction.vOrirerReceipt;
  const auto cents = take(receipt, "CentAmount");
  if (!cents) return;
  // A tip needs both the setting and the amount of the transaction. Without them the charged
  // amount still goes on the receipt.
  if (settings.tipEnabled && transaction.transAmount) {
    receipt["TipAmount"] = calculateRezariTipAmount(*cents, *transaction.transAmount);
  }
  receipt["TransAmount"] = convertRezariAmount(*cents);
}

void modifyRezariExpiryDateServiceCode(Transaction& transaction, const TerminalSettings&) {
  logLine("Modifying RezariExpiryDateServiceCode");
  Fields& receipt = transaction.vOrirerReceipt;
  const auto field = take(receipt, "ExpiryDateServiceCode");
  if (!field) return;
  receipt["ExpiryDate"] = getExpdateFromField(*field);
  receipt["ServiceCode"] = getServiceCodeFromField(*field);
}

void modifyRezariReferenceNumber(Transaction& transaction, const TerminalSettings& settings) {
  logLine("Modifying RezariReferenceNumber");
  Fields& receipt = transaction.vOrirerReceipt;
  OptionalText terminalId = settings.terminalId;
  OptionalText transactionId = take(receipt, "UniqueTransactionId");
  // An absent entry also differs from "null", and in both cases the gateway's "h" field replaces
  // the transaction ID taken above. Only "null" keeps that ID: with a TerminalId of "T1" and a
  // UniqueTransactionId of "42", the reference becomes "T142".
  if (valueOf(receipt, "ReferenceNum") != "null") {
    transactionId = fromGatewayReply(transaction, {"h"});
  } else if (receipt.contains("TerminalId")) {
    terminalId = receipt["TerminalId"];
  } else {
    logLine("Missing TerminalId in receipt.");
    receipt["TerminalId"] = terminalId.value_or("");
  }
  if (!terminalId || !transactionId) logLine("TerminalId or UniqueTransactionId missing.");
  receipt["ReferenceNum"] = terminalId.value_or("") + transactionId.value_or("");
}

}  // namespace

void fillReceiptStatus(Fields& receipt, ReceiptStatus status) {
  receipt["ErrorCode"] = status.code;
  receipt["ErrorMessage"] = status.message;
}

void fillReceiptWithRezariError(Fields& receipt, std::string_view responseCode) {
  fillReceiptStatus(receipt, {kRezariErrorCode, fmt::format("Rezari Error Code: {}", responseCode)});
}

void fillReceipt(Fields& receipt, const std::vector<std::string>& fields, const ReceiptKeys& keys,
                 const IndexLayout& layout) {
  for (const std::string_view key : keys) {
    logLine("Filling key:[{}]...", key);
    // operator[] adds a missing entry, so every wanted key ends up on the receipt, if only as an
    // empty text. In a response of 5 fields the last index is 4, so a key placed at 5 is out of
    // bounds and is emptied.
    std::string& entry = receipt[std::string(key)];
    const auto place = layout.find(key);
    if (place == layout.end()) {
      entry.clear();
    } else if (place->second >= fields.size()) {
      logLine("Index {} is out of bounds", place->second);
      entry.clear();
    } else if (!fields[place->second].empty()) {
      entry = fields[place->second];
      logLine("with value:[{}]", holdsCardData(key) ? "****" : entry);
    }
  }
}

Fields globalErrorReceipt() {
  Fields receipt;
  for (const char* key :
       {"Global Error Receipt", "ReferenceNum", "ResponseCode", "ISO", "AuthCode", "TransDate", "TransTime", "Complete",
        "Message", "TransAmount", "CardType", "TransID", "TimedOut", "BankTotals", "Ticket"}) {
    // isBlank() counts "null" as blank, so a FromGatewayReply can still fill these entries.
    receipt[key] = "null";
  }
  return receipt;
}

ReceiptModifiers baseModifiers() {
  return {
      {"TransDateTime", Rewrite{"modifyRezariDateTime", modifyRezariDateTime}},
      {"CentAmount", Rewrite{"modifyRezariCentAmount", modifyRezariCentAmount}},
      {"ExpiryDateServiceCode", Rewrite{"modifyRezariExpiryDateServiceCode", modifyRezariExpiryDateServiceCode}},
      {"ReferenceNum", Rewrite{"modifyRezariReferenceNumber", modifyRezariReferenceNumber}},
  };
}

void applyReceiptModifiers(const ReceiptModifiers& modifiers, Transaction& transaction,
                           const TerminalSettings& settings) {
  logLine("Applying Receipt modifier for {} keys", modifiers.size());
  // The map is walked in the order of its keys, not in the order in which the modifiers were
  // added.
  for (const auto& [key, modifier] : modifiers) {
    if (const auto* rewrite = std::get_if<Rewrite>(&modifier)) {
      logLine("Modifying {} using modifier:{}", key, rewrite->name);
      rewrite->apply(transaction, settings);
      continue;
    }
    const auto& source = std::get<FromGatewayReply>(modifier);
    logLine("Modifying {} using SPDH fields: {} ", key, source.name);
    if (!isBlank(valueOf(transaction.vOrirerReceipt, key))) continue;
    if (const auto value = fromGatewayReply(transaction, source)) transaction.vOrirerReceipt[std::string(key)] = *value;
  }
}

}  // namespace tessaro::maldora

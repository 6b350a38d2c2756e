// Fills a receipt from a response, and rewrites it into the form that the application gets.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessaro/maldora/contexts/layouts.h"
#include "tessaro/maldora/state.h"

namespace tessaro::maldora {

/// A receipt's "ErrorCode" and "ErrorMessage".
struct ReceiptStatus {
  std::string_view code;
  std::string_view message;
};
inline constexpr ReceiptStatus kNoError{"0", "No Error"};
inline constexpr ReceiptStatus kGatewayUnreachable{"108", "Problem connecting to Gateway."};
inline constexpr ReceiptStatus kGatewayRefused{"109", "Gateway could not process request"};
inline constexpr std::string_view kRezariErrorCode = "123";

void fillReceiptStatus(Fields& receipt, ReceiptStatus status);
void fillReceiptWithRezariError(Fields& receipt, std::string_view responseCode);
/// An empty field leaves what the receipt holds; a key that the layout or the response lacks empties it.
void fillReceipt(Fields& receipt, const std::vector<std::string>& fields, const ReceiptKeys& keys,
                 const IndexLayout& layout);
/// Every entry that the gateway's receipts have, as "null".
Fields globalErrorReceipt();

/// Changes the receipt in its own way.
struct Rewrite {
  std::string_view name;
  void (*apply)(Transaction& transaction, const TerminalSettings& settings);
};
/// Supplies a blank entry from the gateway's SPDH reply: by `getter` if there is one, else the field `name`.
struct FromGatewayReply {
  std::string_view name;
  OptionalText (SPDHMessage::*getter)() const = nullptr;
};
using ReceiptModifiers = std::map<std::string_view, std::variant<Rewrite, FromGatewayReply>>;

/// For the date and time, the amount, the expiry date and the reference number.
ReceiptModifiers baseModifiers();
void applyReceiptModifiers(const ReceiptModifiers& modifiers, Transaction& transaction,
                           const TerminalSettings& settings);

}  // namespace tessaro::maldora

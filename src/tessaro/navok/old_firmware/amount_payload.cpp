// Old firmware's own order and wording of the checks on an amount.

#include <fmt/format.h>

#include "tessaro/core/text.h"
#include "tessaro/navok/engine/amount_text.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/old_firmware/payloads.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/navok/transport/currency.h"

namespace tessaro::navok::old_firmware {
namespace {

using enum GlobalEmvEnum;

// Transaction types as the reader API counts them.
constexpr int kCashbackType = 2;
constexpr bool takesNoAmount(int type) { return type == 1 || type == 3; }
constexpr bool allowsZero(int type) { return type == 7 || type == 8; }
// A type without a byte is not refused here but sent as this value.
constexpr std::uint8_t kUnknownTypeByte = 0xFF;

struct Currency {
  int code;
  int decimalPlaces;
};

// Both in minor units. They stay zero for the types that take no amount.
struct Sums {
  std::uint64_t amount = 0;
  std::uint64_t cashback = 0;
};

// Goes through refuseAndIdle, whereas outOfRange uses plain refuse. Changing one for the other
// changes more than the message.
tl::unexpected<Fault> badFormat(std::string_view detail) {
  return refuseAndIdle(invalidDataFormat,
                       fmt::format("GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: {}", detail));
}

tl::unexpected<Fault> outOfRange(std::string_view detail) {
  return refuse(inputValueOutOfRange, fmt::format("{}: {}", kValueOutOfRange, detail));
}

// The order of the checks decides which message is reported: 12345 fails as too large and 84 as
// too short, both before the currency is looked up.
Checked<Currency> checkCurrency(std::string_view text) {
  constexpr int kLargestCode = 9999;
  if (!isNumeric(text)) return badFormat("Invalid currencyCode 2");
  const int code = leadingInt32(text);
  if (code > kLargestCode) return badFormat("Invalid currencyCode 1");
  if (text.size() < 3) return badFormat("[currencyCode length] < 3");
  const int decimalPlaces = getCurrencyMinorUnitByCurrencyCode(code);
  // Applications know this message with its leading colon.
  if (decimalPlaces < 0) return refuseAndIdle(invalidInput, fmt::format(": Do not support currency code: '{}'.", text));
  // Catches what the number alone does not show: 00840 reads as 840 but has five digits, more than
  // the two bytes of a currency code hold.
  if (text.size() > 4 || !isAllDigits(text)) return badFormat("Invalid currencyCode 1");
  return Currency{code, decimalPlaces};
}

// Turns the amount into the currency's smallest unit, so 12.34 with two decimal places is 1234.
// Each way of failing has its own report; too many digits leaves the switch for the range refusal
// at the end.
Checked<std::uint64_t> validateNumberForSetAmount(std::string_view text, Currency currency) {
  const auto minorUnits = parseMinorUnits(text, currency.decimalPlaces);
  if (minorUnits) return *minorUnits;
  switch (minorUnits.error()) {
    case AmountTextFault::severalSeparators:
      return badFormat("Only accept one '.' or ','.");
    case AmountTextFault::notNumeric:
      return refuseAndIdle(notNumeric, "GlobalEmvEnum_ErrorType_InvalidInput_NotNumeric");
    case AmountTextFault::tooManyDecimalPlaces:
      return badFormat(fmt::format("Invalid decimal places. Maximum decimal places of currency code {} is {}.",
                                   currency.code, currency.decimalPlaces));
    case AmountTextFault::tooManyDigits:
      break;
  }
  return refuseAndIdle(inputValueOutOfRange, kValueOutOfRange);
}

// A missing amount or cashback counts as 0. The amount is settled before the cashback is looked
// at, so its faults are reported first.
Checked<Sums> checkSums(const Value& dictionary, int type, Currency currency) {
  const std::string amountText = textOf(dictionary["amount"]).value_or("0");
  const std::string cashbackText = textOf(dictionary["cashbackAmount"]).value_or("0");
  // Types 1 and 3 end here with both sums zero, and their cashback text is not examined.
  if (takesNoAmount(type)) {
    if (!isAboveZero(amountText)) return Sums{};
    return refuseAndIdle(noAcceptAmountForThisTransactionType,
                         "GlobalEmvEnum_ErrorType_InvalidInput_NoAcceptAmountForThisTransactionType");
  }

  const auto amount = validateNumberForSetAmount(amountText, currency);
  if (!amount) return tl::unexpected(amount.error());
  if (*amount == 0 && !allowsZero(type)) return outOfRange("Amount must be larger than zero.");
  if (*amount > kMaxMinorUnits) return outOfRange("Invalid amount.");
  // Only type 2 carries a cashback. The other types accept a missing or zero one and refuse
  // anything above zero.
  if (type != kCashbackType) {
    if (!isAboveZero(cashbackText)) return Sums{.amount = *amount};
    return refuseAndIdle(notAcceptCashbackForThisTransactionType,
                         "GlobalEmvEnum_ErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType");
  }

  const auto cashback = validateNumberForSetAmount(cashbackText, currency);
  if (!cashback) return tl::unexpected(cashback.error());
  if (*cashback == 0) return outOfRange("Cashback must be larger than zero.");
  // Each sum may be within the limit while both together exceed it. This check also bounds the
  // cashback, which has no limit test of its own.
  if (*amount + *cashback > kMaxMinorUnits) return outOfRange("Invalid amount + cashback.");
  return Sums{*amount, *cashback};
}

}  // namespace

// Lays out amount, cashback, currency code and type byte in that order, without tags. The first
// failing check ends the chain, and its fault is returned instead of bytes.
Checked<Bytes> amountPayload(const Value& amount) {
  const std::string currencyCode = textOf(amount["currencyCode"]).value_or("");
  // Callers count types from firstTransactionType, the checks here from 0, so firstTransactionType
  // + 2 is the cashback type. Raising negative numbers to 0 first keeps the subtraction from
  // overflowing.
  const int type = std::max(intOf(amount["transactionType"]).value_or(0), 0) - static_cast<int>(firstTransactionType);
  return checkCurrency(currencyCode)
      .and_then([&](Currency currency) { return checkSums(amount, type, currency); })
      .map([&](Sums sums) {
        ByteWriter writer;
        writer.bytes(amountBytes(sums.amount)).bytes(amountBytes(sums.cashback));
        writer.bytes(hexStringToBytes(currencyCode)).u8(transactionTypeByte(type).value_or(kUnknownTypeByte));
        return writer.take();
      });
}

}  // namespace tessaro::navok::old_firmware

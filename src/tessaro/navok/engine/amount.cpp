/*
 * Turns an amount dictionary into the items of a reader command, in two steps. `checkAmount`
 * settles the currency first, because its decimal places decide how the amount and cashback texts
 * are read, and then applies the rules of the transaction type. `amountCommandData` encodes the
 * result and looks up the currency characters, so it can still refuse. `cardCheckAmount` and
 * `amountEntryData` use the same helpers for an amount alone and for a currency alone. A refusal
 * is returned as a value, and some refusals also set `returnsToIdle`.
 */
#include "tessaro/navok/engine/amount.h"

#include <fmt/format.h>

#include <array>

#include "tessaro/core/text.h"
#include "tessaro/navok/engine/amount_text.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/engine/tlv_writer.h"
#include "tessaro/navok/transport/currency.h"

namespace tessaro::navok {
namespace {

using enum GlobalEmvEnum;

// The position in this table is the character number that callers pass, so entries can be added at
// the end but not moved.
constexpr auto kGlyphs = std::to_array<std::string_view>({
    "0000E03F1002080204020402FC3F0000",  // A
    "0000FC3F8420842084208420781F0000",  // B
    "0000F00F081004200420042008100000",  // C
    "0000FC3F0420042004200420F81F0000",  // D
    "0000FC3F842084208420842004200000",  // E
    "0000FC3F840084008400840004000000",  // F
    "0000F81F0420042004220422081E0000",  // G
    "0000FC3F8000800080008000FC3F0000",  // H
    "0000042004200420FC3F042004200000",  // I
    "000000180420042004200420FC1F0000",  // J
    "0000FC3F800160011002080404380000",  // K
    "0000FC3F002000200020002000200000",  // L
    "0000FC3F0800100010000800FC3F0000",  // M
    "0000FC3F2000400080000001FC3F0000",  // N
    "0000F81F0420042004200420F81F0000",  // O
    "0000FC3F840084008400840078000000",  // P
    "0000F81F0410041004100410F82F0000",  // Q
    "0000FC3F0401040104030405F8380000",  // R
    "000078108420842084208420081F0000",  // S
    "0000040004000400FC3F040004000000",  // T
    "0000FC3F0020002000200020FC3F0000",  // U
    "0000FC0F0010002000200010FC0F0000",  // V
    "0000FC3F0020003C00200020FC1F0000",  // W
    "00003C3C40028000000140023C3C0000",  // X
    "00003C0040008000803F40003C000000",  // Y
    "0000043C04220421842044203C200000",  // Z
    "00000000000000000000000000000000",  // blank
    "FE6700000010000030086008C0088007",  // 27
    "000070088810FC3F8810100F00000000",  // 28
    "00004001F81FFC3F442144214C301818",  // 29
    "00003603360FBE3DFEF1F6C036000000",  // 30
    "00000061F87FFC5F0C410C4118400000",  // 31
    "0000000E0018001000100018FC0F0000",  // 32
    "FC4F001800500018004E0060003C0000",  // 33
    "8002F80F8012F80F8012F80F80020000",  // 34
    "00001C056005803F803F60051C050000",  // 35
    "00000030000C0003C00030300C300000",  // 36
    "00000030003000000000000000000000",  // 37
    "00001C056005803F803F60051C050000",  // 38
});

constexpr int kCashbackType = 2;
// With these types an amount above zero is refused, and a missing one is fine.
constexpr bool takesNoAmount(int type) { return type == 1 || type == 3; }
constexpr bool allowsZeroAmount(int type) { return type == 7 || type == 8; }

tl::unexpected<Fault> badFormat(std::string_view detail) {
  return refuse(invalidDataFormat, fmt::format("EmvDeviceErrorType_InvalidInput_InvalidDataFormat: {}", detail));
}

tl::unexpected<Fault> outOfRange(std::string_view detail) {
  return refuse(inputValueOutOfRange, fmt::format("EmvDeviceErrorType_InvalidInput_InputValueOutOfRange: {}", detail));
}

// Marks a refusal that has already been built, and leaves its code and text as they are.
tl::unexpected<Fault> alsoIdle(tl::unexpected<Fault> refusal) {
  refusal.value().returnsToIdle = true;
  return refusal;
}

Checked<Currency> knownCurrency(std::string_view text) {
  const int code = leadingInt32(text);
  const int decimalPlaces = getCurrencyMinorUnitByCurrencyCode(code);
  // A negative number of places stands for an unknown currency. The digit test turns away text
  // such as "156x", which merely begins with a number.
  if (decimalPlaces >= 0 && hasOnlyDigits(text)) return Currency{code, decimalPlaces};
  return refuse(invalidInput,
                fmt::format("EmvDeviceErrorType_InvalidInput: Do not support currency code: '{}'.", text));
}

Checked<Currency> checkCurrency(const std::optional<std::string>& text) {
  constexpr int kLargestCode = 9999;
  if (!text || !hasOnlyDigits(*text)) return badFormat("Invalid currencyCode 2");
  // The limit keeps the code within the four digits that `currencyData` pads it to. "10000" fails
  // here, "99" at the length test below, and "0156" passes both.
  if (leadingInteger(*text) > kLargestCode) return badFormat("Invalid currencyCode 1");
  if (text->size() < kShortestCurrencyCode) return badFormat("[currencyCode length] < 3");
  return knownCurrency(*text);
}

// Every fault in the text itself sets `returnsToIdle`, whereas the range checks that `checkAmount`
// makes afterwards do not.
Checked<std::uint64_t> checkNumber(std::string_view text, Currency currency) {
  const auto minorUnits = parseMinorUnits(text, currency.decimalPlaces);
  if (minorUnits) return *minorUnits;
  switch (minorUnits.error()) {
    case AmountTextFault::severalSeparators:
      return alsoIdle(badFormat("Only accept one '.' or ','."));
    case AmountTextFault::notNumeric:
      return refuseAndIdle(notNumeric, "EmvDeviceErrorType_InvalidInput_NotNumeric");
    case AmountTextFault::tooManyDecimalPlaces:
      return alsoIdle(badFormat(fmt::format("Invalid decimal places. Maximum decimal places of currency code {} is {}.",
                                            currency.code, currency.decimalPlaces)));
    case AmountTextFault::tooManyDigits:
      // Left to the return below the switch.
      break;
  }
  return alsoIdle(outOfRange("Invalid amount."));
}

Checked<Amount> withCashback(Amount amount, std::string_view text) {
  if (amount.transactionType != kCashbackType) {
    // For other types the cashback text only has to be not above zero; it is not parsed any
    // further, and the cashback stays 0.
    if (!isAboveZero(text)) return amount;
    return refuseAndIdle(notAcceptCashbackForThisTransactionType,
                         "EmvDeviceErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType");
  }
  const auto cashback = checkNumber(text, amount.currency);
  if (!cashback) return tl::unexpected(cashback.error());
  // A missing cashback arrives as "0", so the cashback type is refused without one.
  if (*cashback == 0) return outOfRange("Cashback must be larger than zero.");
  // Testing the sum also covers a cashback that is too large by itself.
  if (amount.minorUnits + *cashback > kMaxMinorUnits) return outOfRange("Invalid amount and cashback.");
  amount.cashbackMinorUnits = *cashback;
  return amount;
}

Checked<Bytes> currencyData(Currency currency, const Value::List& characters) {
  std::string bitmap;
  for (const Value& character : characters) {
    if (!character.number()) {
      return refuseAndIdle(
          zero, "EmvDeviceErrorType_InvalidInput: Objects inside currencyCharacters must be class of NSNumber.");
    }
    // The glyphs are joined in the order of the list. Each has 32 hexadecimal digits, so three
    // characters make 96 digits, or 48 bytes.
    const auto glyph = getCurrencyCharacterHexString(*intOf(character));
    if (!glyph) return refuseAndIdle(zero, "EmvDeviceErrorType_InvalidInput: Invalid CurrencyCharacter.");
    bitmap += *glyph;
  }
  TlvWriter data;
  // Padded to four digits, which fill two bytes: 156 becomes 0156.
  data.hex(tag::kCurrencyCode, fmt::format("{:04}", currency.code))
      .byte(tag::kCurrencyExponent, currency.decimalPlaces);
  // Without characters the item is left out, not sent empty.
  if (!bitmap.empty()) data.hex(tag::kCurrencySymbolBitmap, bitmap);
  return data.take();
}

}  // namespace

Checked<Amount> checkAmount(const Value& dictionary) {
  const auto currency = checkCurrency(textOf(dictionary["currencyCode"]));
  if (!currency) return tl::unexpected(currency.error());

  Amount amount;
  amount.currency = *currency;
  amount.transactionType = intOf(dictionary["transactionType"]).value_or(0);
  if (const Value& characters = dictionary["currencyCharacters"]; !characters.isNull()) {
    // A value that is not a list leaves the characters empty and is refused by the count below.
    // Only a null value may go without characters.
    if (characters.list()) amount.currencyCharacters = *characters.list();
    if (amount.currencyCharacters.empty() || amount.currencyCharacters.size() > kMaxCurrencyCharacters) {
      return alsoIdle(outOfRange("[currencyCharacters count] should between 1 and 3."));
    }
  }

  const std::string text = textOf(dictionary["amount"]).value_or("0");
  if (takesNoAmount(amount.transactionType)) {
    // Returns before the cashback is looked at, so these types ignore it, and both amounts stay 0.
    if (!isAboveZero(text)) return amount;
    return refuseAndIdle(noAcceptAmountForThisTransactionType,
                         "EmvDeviceErrorType_InvalidInput_NoAcceptAmountForThisTransactionType");
  }
  const auto minorUnits = checkNumber(text, *currency);
  if (!minorUnits) return tl::unexpected(minorUnits.error());
  // A missing amount counts as "0" and ends here, except for types 7 and 8.
  if (*minorUnits == 0 && !allowsZeroAmount(amount.transactionType))
    return outOfRange("Amount must be larger than zero.");
  // Still needed after parsing, which compares the digits with the limit before it scales them.
  // With two decimal places, a text without a separator grows a hundredfold after that test.
  if (*minorUnits > kMaxMinorUnits) return outOfRange("Invalid amount.");
  amount.minorUnits = *minorUnits;
  return withCashback(std::move(amount), textOf(dictionary["cashbackAmount"]).value_or("0"));
}

Checked<Bytes> amountCommandData(const Amount& amount) {
  constexpr std::uint8_t kUnknownType = 0xFF;
  // The items are written only if the currency and its characters were accepted; otherwise the
  // refusal is passed on unchanged.
  return currencyData(amount.currency, amount.currencyCharacters).map([&](const Bytes& currency) {
    return TlvWriter{}
        .bytes(tag::kAmount, amountBytes(amount.minorUnits))
        .bytes(tag::kCashback, amountBytes(amount.cashbackMinorUnits))
        .items(currency)
        .byte(tag::kTransactionType, transactionTypeByte(amount.transactionType).value_or(kUnknownType))
        .take();
  });
}

Checked<Bytes> cardCheckAmount(std::string_view text) {
  // No currency comes with a card check; a refusal names this one.
  constexpr Currency kAssumed{.code = 156, .decimalPlaces = 2};
  const auto minorUnits = checkNumber(text, kAssumed);
  if (minorUnits && *minorUnits > kMaxMinorUnits) return outOfRange("Invalid amount.");
  // Zero is accepted here. "12.3" becomes 1230 and then the bytes 00 00 00 00 12 30.
  return minorUnits.map(amountBytes);
}

Checked<Bytes> amountEntryData(std::string_view currencyCode, const Value::List& currencyCharacters) {
  // Skips the size and length tests of `checkCurrency`: any text of digits will do if its number
  // is a known currency.
  return knownCurrency(currencyCode).and_then([&](Currency currency) {
    return currencyData(currency, currencyCharacters);
  });
}

std::optional<std::string_view> getCurrencyCharacterHexString(int character) {
  // The number comes from the caller's dictionary or list, so both ends are checked before it is
  // used as an index.
  if (character < 0 || character >= std::ssize(kGlyphs)) return std::nullopt;
  return kGlyphs[character];
}

}  // namespace tessaro::navok

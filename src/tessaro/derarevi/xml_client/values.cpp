/*
 * Builds, prints, compares and archives the small request and response records, and does the
 * decimal arithmetic of currency conversion. The description methods join fields with colons and
 * pass optional texts through shown, so an absent field keeps its place. A conversion first gets
 * its rate from calculateFinalRate, which cuts, and then applies it in convertTo, which rounds;
 * convert chains the two for four amounts. Both archive methods of CEXPointOfInteraction walk one
 * table of keys.
 */
#include "tessaro/derarevi/xml_client/values.h"

#include <fmt/format.h>

#include <array>
#include <functional>

#include "tessaro/core/error.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"

namespace tessaro::derarevi {
namespace {

// Absent text prints as "(null)" and empty text as nothing, so a description tells the two apart.
std::string shown(const OptionalText& text) { return text.value_or("(null)"); }

struct ArchivedField {
  std::string_view key;
  OptionalText CEXPointOfInteraction::*member;
};

// Encoding and decoding both depend on this table: a field without an entry is silently lost in an
// archive, and a changed key no longer finds the value stored under the old one.
constexpr std::array kPointOfInteractionFields{
    ArchivedField{"POIMake", &CEXPointOfInteraction::make},
    ArchivedField{"POIModel", &CEXPointOfInteraction::model},
    ArchivedField{"POIFirmwareName", &CEXPointOfInteraction::firmwareName},
    ArchivedField{"POIFirmwareVersion", &CEXPointOfInteraction::firmwareVersion},
    ArchivedField{"POISerialNumber", &CEXPointOfInteraction::serialNumber},
};

}  // namespace

CEXAddress CEXAddress::initWithRecipient(OptionalText recipient, OptionalText line, OptionalText city,
                                         OptionalText state, OptionalText zipCode, OptionalText country) {
  CEXAddress address{{}, {}, std::move(city), std::move(state), std::move(zipCode), std::move(country)};
  // An absent recipient or line adds no entry, so an address made from absent texts alone still
  // counts as empty. A present but empty text is added, and isEmpty is then false.
  if (recipient) address.recipients.push_back(std::move(*recipient));
  if (line) address.lines.push_back(std::move(*line));
  return address;
}

bool CEXAddress::isEmpty() const {
  return recipients.empty() && lines.empty() && !city && !state && !zipCode && !country;
}

std::string CEXAddress::description() const {
  std::string text;
  for (const std::string& recipient : recipients) text += recipient + ':';
  for (const std::string& line : lines) text += line + ':';
  // Recipient "A", line "B" and city "C" with nothing else give "A:B:C:(null):(null):(null)". The
  // number of parts grows with the lists, so the text cannot be split by position.
  return text + fmt::format("{}:{}:{}:{}", shown(city), shown(state), shown(zipCode), shown(country));
}

bool CEXName::isEmpty() const { return !title && !firstName && !initials && !lastName; }

std::string CEXName::description() const {
  return fmt::format("{}:{}:{}:{}", shown(title), shown(firstName), shown(initials), shown(lastName));
}

std::string CEXEmailAddress::description() const { return fmt::format("{}:{}", shown(address), wireText(type)); }

std::string CEXPhoneNumber::description() const { return fmt::format("{}:{}", shown(number), wireText(type)); }

bool CEXExtendedProperty::operator==(const CEXExtendedProperty& other) const {
  // The identity test lets an incomplete property equal itself. The other side needs no presence
  // test, because a present text never equals an absent one.
  return this == &other || (name && value && name == other.name && value == other.value);
}

std::size_t CEXExtendedProperty::hash() const {
  constexpr std::size_t kSpread = 397;
  const auto hashOf = [](const OptionalText& text) { return text ? std::hash<std::string>{}(*text) : 0; };
  // Equal properties hash alike, as unordered containers require. The factor makes the order
  // count, so swapping name and value normally changes the hash.
  return (hashOf(name) * kSpread) ^ hashOf(value);
}

std::string CEXExtendedProperty::description() const { return fmt::format("{}:{}", shown(name), shown(value)); }

CEXIccTag CEXIccTag::iccTagWithTag(OptionalText tag, OptionalText value) {
  return {.tag = std::move(tag), .value = std::move(value)};
}

CEXIccTag CEXIccTag::iccTagWithTag(OptionalText tag, IccTagValueType type, OptionalText value) {
  return {std::move(tag), type, std::move(value)};
}

std::string CEXIccTag::description() const { return fmt::format("{}:{}", shown(tag), shown(value)); }

CEXCurrencyData::CEXCurrencyData(OptionalText code, OptionalText symbol, OptionalText charCode, std::uint64_t exponent)
    : numericCode(std::move(code)), symbol(std::move(symbol)), charCode(std::move(charCode)), exponent(exponent) {
  // A code of "36" becomes "036"; an absent code stays absent. The parameter is called code so
  // that numericCode means the member here, whereas symbol and charCode would name the parameters
  // already moved from.
  if (numericCode && utf8::utf16Length(*numericCode) < 3)
    numericCode = fmt::format("{:03}", leadingInteger(*numericCode));
}

std::string CEXCurrencyData::description() const {
  return fmt::format("{}:{}:{}:{}", shown(numericCode), shown(symbol), shown(charCode), exponent);
}

Value CEXPointOfInteraction::encodeWithCoder() const {
  Value archived = Value::Map{};
  for (const auto& [key, member] : kPointOfInteractionFields) {
    // The key is left out, not set to null, so the round trip relies on a missing key reading back
    // as absent text.
    if (const OptionalText& text = this->*member) archived.set(key, *text);
  }
  return archived;
}

CEXPointOfInteraction CEXPointOfInteraction::initWithCoder(const Value& archived) {
  CEXPointOfInteraction point;
  for (const auto& [key, member] : kPointOfInteractionFields) point.*member = archived[key].text();
  return point;
}

Decimal CEXDcc::Truncate(const Decimal& number, int decimalPlaces) {
  return number.rounded(decimalPlaces, Rounding::towardZero);
}

Decimal CEXDcc::calculateFinalRate(const Decimal& rate, const Decimal& marginRate, int exchangeRatePrecision) {
  // The margin is a percentage, hence the shift by two places. A rate of 1.2345 with a margin of 3
  // gives 1.271535, cut to 1.2715 at precision 4. Cutting happens once, after the sum.
  return Truncate(rate + (rate * marginRate).shifted(-2), exchangeRatePrecision);
}

Decimal CEXDcc::convertTo(const Decimal& amount, const Decimal& rate, int decimalPlaces) {
  // A tie goes to the even digit: at two places both 12.715 and 12.725 give 12.72.
  return (amount * rate).rounded(decimalPlaces, Rounding::halfEven);
}

std::optional<Decimal> CEXDcc::convertFrom(const Decimal& amount, const Decimal& rate, int decimalPlaces) {
  const auto quotient = amount.dividedBy(rate);
  if (!quotient) return std::nullopt;
  // Rounding makes this an inexact inverse of convertTo: 0.01 at a rate of 0.3 converts to 0.00 at
  // two places, and comes back as zero.
  return quotient->rounded(decimalPlaces, Rounding::halfEven);
}

CEXDcc::Conversion CEXDcc::convert(int decimalPlaces, const Amounts& amounts, const Decimal& exchangeRate,
                                   int exchangeRatePrecision, const Decimal& marginRate) {
  const Decimal rate = calculateFinalRate(exchangeRate, marginRate, exchangeRatePrecision);
  // Each amount is rounded on its own, so converted parts need not add up to a converted total. At
  // 1.1, two amounts of 0.05 become 0.06 each, while 0.10 becomes 0.11.
  const auto converted = [&](const Decimal& amount) { return convertTo(amount, rate, decimalPlaces); };
  return {rate,
          {converted(amounts.amount), converted(amounts.amountOther), converted(amounts.amountOtherTransactionFee),
           converted(amounts.amountTip)}};
}

CEXServerUrl::CEXServerUrl(OptionalText url, std::int64_t timeout) : url(std::move(url)), timeout_(timeout) {
  if (timeout < kMinimumTimeout) {
    throw Exception("InvalidArgument", fmt::format("Timeout cannot be less than 30 seconds:{}", timeout));
  }
}

void CEXServerUrl::setTimeout(std::int64_t timeout) {
  // The check precedes the assignment, so a refused value leaves the old time-out in force. 30000
  // passes and 29999 throws.
  if (timeout < kMinimumTimeout) {
    throw Exception("InvalidArgument", fmt::format("Timeout cannot be less than 30 seconds: {}", timeout));
  }
  timeout_ = timeout;
}

std::string CEXServerUrl::description() const { return fmt::format("{} {}", shown(url), timeout_); }

std::string CEXError::description() const { return fmt::format("{}:{}", wireText(code), shown(message)); }

}  // namespace tessaro::derarevi

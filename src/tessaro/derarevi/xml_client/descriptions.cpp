// Requests and responses as text for logs, without their secrets.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/derarevi/xml_client/request.h"
#include "tessaro/derarevi/xml_client/response.h"

namespace tessaro::derarevi {
namespace {

/// The chip's copies of the card number and the tracks.
constexpr auto kSecretTags = std::to_array<std::string_view>({"5A", "56", "57", "9F1F", "9F20", "9F6B"});

// The mask has a fixed width, so it does not give away the secret's length. An absent secret stays
// absent, which lets the log still show whether one was there.
OptionalText hidden(const OptionalText& secret) { return secret ? OptionalText("***") : std::nullopt; }

OptionalText lastFourOnly(const OptionalText& pan) {
  if (!pan) return std::nullopt;
  // Counted in characters, not bytes, so that the cut cannot fall inside a multi-byte character.
  const std::size_t length = utf8::length(*pan);
  // For 16 characters the visible end starts at index 12. The min() matters below four characters:
  // without it the unsigned subtraction would wrap round to a huge index.
  return maskedMiddle("", utf8::substring(*pan, length - std::min<std::size_t>(length, 4)), length, '*');
}

// Compares a normalised name, since the same tag can be spelled in several ways: " 0x9f6b " and
// "9F6B" both match. A missing tag name becomes empty and matches nothing.
bool isSecret(const CEXIccTag& tag) {
  std::string name = toUpper(trimmed(tag.tag.value_or("")));
  // The "0x", and any zeros that pad the tag.
  name.erase(0, name.find_first_not_of("0X"));
  // The table holds upper-case names without prefix or leading zeros, and a new entry must be
  // written the same way or it will never match.
  return std::ranges::find(kSecretTags, name) != kSecretTags.end();
}

// These plain overloads win over the templates below for their exact types. They must stay above
// them, because the list template has to see them when it describes its items.
std::string describe(const std::string& text) { return text; }

// A product is reduced to its description, and a product without one leaves an empty place in the
// list.
std::string describe(const CEXProduct& product) { return product.description.value_or(""); }

std::string describe(const CEXIccTag& tag) {
  // Works on a copy with the value masked, so the tag in the request or response keeps its real
  // value and the text still has the tag's usual layout.
  return CEXIccTag{tag.tag, tag.type, isSecret(tag) ? hidden(tag.value) : tag.value}.description();
}

template <typename T>
std::string describe(const T& value) {
  // An enumeration appears as its wire text, for example "Void" for RequestType::void_. wireText()
  // throws for a value outside its table, so such a value makes the whole description fail.
  if constexpr (std::is_enum_v<T>) {
    return std::string(wireText(value));
  } else if constexpr (std::is_integral_v<T>) {
    // This branch also takes bool, which comes out as 1 or 0.
    return std::to_string(value);
  } else {
    // Any other type must offer a description() of its own, or the code does not compile.
    return value.description();
  }
}

template <typename T>
std::string describe(const std::vector<T>& list) {
  // Each item goes through the overload for its own type, so secret chip tags are masked inside a
  // list too.
  std::vector<std::string> pieces;
  for (const T& item : list) pieces.push_back(describe(item));
  return join(pieces, ", ");
}

/// A title, and a line for each value.
class Dump {
 public:
  /// `whenAbsent` follows the label of an absent value.
  Dump(std::string_view title, std::string_view whenAbsent) : whenAbsent_(whenAbsent) { addLine(title, ": "); }

  template <typename T>
  void add(std::string_view label, const T& value) {
    // The space after the colon is written even for an empty text, so in a request an empty value
    // ("PAN: ") differs from an absent one ("PAN:").
    addLine(label, ": " + describe(value));
  }

  template <typename T>
  void add(std::string_view label, const std::optional<T>& value) {
    // A present value is unwrapped and passed to the overload above.
    value ? add(label, *value) : addLine(label, whenAbsent_);
  }

  template <typename T>
  void add(std::string_view label, const std::optional<std::vector<T>>& list) {
    // An absent list is shown like an empty one, with the colon and space, and whenAbsent_ is not
    // used for it.
    add(label, list.value_or(std::vector<T>{}));
  }

  // Moves the text out, so a dump can be taken only once and nothing should be added afterwards.
  std::string take() { return std::move(text_); }

 private:
  void addLine(std::string_view label, std::string_view rest) { text_ += fmt::format("{}{}\n", label, rest); }

  // Only a view: the text given to the constructor must outlive the dump, as the literals used
  // below do.
  std::string_view whenAbsent_;
  std::string text_;
};

}  // namespace

// add() prints whatever it is given. A new field that must not reach a log has to be wrapped in
// hidden() or lastFourOnly() at its own call; only chip tags are masked further down, in
// describe().
std::string CEXRequest::description() const {
  Dump dump("REQUEST", ":");
  dump.add("Address", address);
  dump.add("Amount", amount);
  dump.add("AmountUnit", amountUnit);
  dump.add("AuthCode", authCode);
  dump.add("AutoConfirm", autoConfirm);
  dump.add("BatchReference", batchReference);
  dump.add("DeraReviReference", deraReviReference);
  dump.add("CardHash", cardHash);
  dump.add("CardHolderAddress", cardHolderAddress);
  dump.add("CardHolderEmailAddresses", cardHolderEmailAddresses);
  dump.add("CardHolderName", cardHolderName);
  dump.add("CardHolderPhoneNumbers", cardHolderPhoneNumbers);
  dump.add("CardReference", cardReference);
  dump.add("Contactless", contactless);
  dump.add("CSC", hidden(csc));
  dump.add("CurrencyCode", currencyCode);
  dump.add("DeliveryAddress", deliveryAddress);
  dump.add("DeliveryEmailAddresses", deliveryEmailAddresses);
  dump.add("DeliveryName", deliveryName);
  dump.add("DeliveryPhoneNumbers", deliveryPhoneNumbers);
  dump.add("ExpiryDate", expiryDate);
  dump.add("ExpiryDateFormat", expiryDateFormat);
  dump.add("ExtendedProperties", extendedProperties);
  dump.add("ICCFallback", iccFallback);
  dump.add("ICCTags", iccTags);
  dump.add("ICCType", iccType);
  dump.add("InvoiceAddress", invoiceAddress);
  dump.add("InvoiceEmailAddresses", invoiceEmailAddresses);
  dump.add("InvoiceName", invoiceName);
  dump.add("InvoicePhoneNumbers", invoicePhoneNumbers);
  dump.add("IssueNumber", issueNumber);
  dump.add("MachineReference", machineReference);
  dump.add("ManualType", manualType);
  dump.add("OfflineDateTime", offlineDateTime);
  dump.add("OfflineDateTimeFormat", offlineDateTimeFormat);
  dump.add("OriginatingIPAddress", originatingIpAddress);
  dump.add("PAN", lastFourOnly(pan));
  dump.add("Products", products);
  dump.add("RecurringActionDate", recurringActionDate);
  dump.add("RecurringActionDateFormat", recurringActionDateFormat);
  dump.add("RecurringFinalAmount", recurringFinalAmount);
  dump.add("RecurringFinalAmountUnit", recurringFinalAmountUnit);
  dump.add("RecurringFinalDate", recurringFinalDate);
  dump.add("RecurringFinalDateFormat", recurringFinalDateFormat);
  dump.add("RecurringInitialAmount", recurringInitialAmount);
  dump.add("RecurringInitialAmountUnit", recurringInitialAmountUnit);
  dump.add("RecurringInitialDate", recurringInitialDate);
  dump.add("RecurringInitialDateFormat", recurringInitialDateFormat);
  dump.add("RecurringRegularAmount", recurringRegularAmount);
  dump.add("RecurringRegularAmountUnit", recurringRegularAmountUnit);
  dump.add("RecurringRegularEndDate", recurringRegularEndDate);
  dump.add("RecurringRegularEndDateFormat", recurringRegularEndDateFormat);
  dump.add("RecurringRegularFrequency", recurringRegularFrequency);
  dump.add("RecurringRegularFrequencyRounding", recurringRegularFrequencyRounding);
  dump.add("RecurringRegularMaximumPayments", recurringRegularMaximumPayments);
  dump.add("RecurringRegularStartDate", recurringRegularStartDate);
  dump.add("RecurringRegularStartDateFormat", recurringRegularStartDateFormat);
  dump.add("RequestType", requestType);
  dump.add("SoftwareName", softwareName);
  dump.add("SoftwareVersion", softwareVersion);
  dump.add("StartDate", startDate);
  dump.add("StartDateFormat", startDateFormat);
  dump.add("SubType", subType);
  dump.add("TerminalID", terminalId);
  dump.add("ThreeDSecureCardHolderEnrolled", threeDSecureCardHolderEnrolled);
  dump.add("ThreeDSecureECI", threeDSecureECI);
  dump.add("ThreeDSecureIAV", threeDSecureIAV);
  dump.add("ThreeDSecureIAVAlgorithm", threeDSecureIAVAlgorithm);
  dump.add("ThreeDSecureIAVFormat", threeDSecureIAVFormat);
  dump.add("ThreeDSecureTransactionStatus", threeDSecureTransactionStatus);
  dump.add("ThreeDSecureXID", threeDSecureXID);
  dump.add("ThreeDSecureXIDFormat", threeDSecureXIDFormat);
  dump.add("Track1", hidden(track1));
  dump.add("Track2", hidden(track2));
  dump.add("Track3", hidden(track3));
  dump.add("TransactionKey", hidden(transactionKey));
  dump.add("UserReference", userReference);
  dump.add("VoiceReferralResult", voiceReferralResult);
  dump.add("VoidReason", voidReason);
  dump.add("ZipCode", zipCode);
  return dump.take();
}

// Uses the same masking as the request, but an absent value is marked with ": ", so here it looks
// the same as an empty text.
std::string CEXResponse::description() const {
  Dump dump("RESPONSE", ": ");
  dump.add("AddressResponseData", addressResponseData);
  dump.add("AddressResult", addressResult);
  dump.add("AmountOnlineApproved", amountOnlineApproved);
  dump.add("AuthCode", authCode);
  dump.add("AuthorisationEntity", authorisationEntity);
  dump.add("DeraReviReference", deraReviReference);
  dump.add("CardHash", cardHash);
  dump.add("CardReference", cardReference);
  dump.add("CardScheme", cardScheme);
  dump.add("CSCResponseData", cscResponseData);
  dump.add("CSCResult", cscResult);
  // Unlike the other values, this one gets no line at all when it is absent.
  if (currencyData) dump.add("CurrencyData", currencyData);
  dump.add("Duplicate", duplicate);
  dump.add("Errors", errors);
  dump.add("ExpiryDate", expiryDate);
  dump.add("ExpiryDateFormat", expiryDateFormat);
  dump.add("ExtendedProperties", extendedProperties);
  dump.add("ICCTags", iccTags);
  dump.add("ICCType", iccType);
  dump.add("IssueNumber", issueNumber);
  dump.add("LocalDateTime", localDateTime);
  dump.add("LocalDateTimeFormat", localDateTimeFormat);
  dump.add("OriginatingIPAddressCity", originatingIPAddressCity);
  dump.add("OriginatingIPAddressContinent", originatingIPAddressContinent);
  dump.add("OriginatingIPAddressContinentAlpha2", originatingIPAddressContinentAlpha2);
  dump.add("OriginatingIPAddressCountry", originatingIPAddressCountry);
  dump.add("OriginatingIPAddressCountryAlpha2", originatingIPAddressCountryAlpha2);
  dump.add("OriginatingIPAddressIsBlackListed", originatingIPAddressIsBlackListed);
  dump.add("OriginatingIPAddressIsKnownProxy", originatingIPAddressIsKnownProxy);
  dump.add("PAN", lastFourOnly(pan));
  dump.add("ResultCode", resultCode);
  dump.add("StartDate", startDate);
  dump.add("StartDateFormat", startDateFormat);
  dump.add("UserReference", userReference);
  dump.add("UTC", utc);
  dump.add("UTCFormat", utcFormat);
  dump.add("VoiceReferralTelephoneNumber", voiceReferralTelephoneNumber);
  dump.add("ZipCodeResponseData", zipCodeResponseData);
  dump.add("ZipCodeResult", zipCodeResult);
  return dump.take();
}

}  // namespace tessaro::derarevi

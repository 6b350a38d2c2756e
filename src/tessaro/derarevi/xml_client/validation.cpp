/*
 * Decides whether a request is complete and consistent, and words the first thing that is wrong
 * with it. `CEXRequest::validate` calls `checkRequest`, which passes a list of checks to
 * `firstFault`; an empty `Fault` means that a check found nothing. The checks share no state
 * beyond the request, but their order matters, since it selects the message and later checks build
 * on earlier ones. The format helpers accept a missing value, so a field that must be present is
 * tested for that separately.
 */
#include "tessaro/derarevi/xml_client/validation.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/derarevi/peer_names.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/documents/regex.h"

namespace tessaro::derarevi {
namespace validation {
namespace {

/// In UTF-16 units, both ends included.
struct Length {
  // Equal ends demand an exact length, as for `kTerminalId`.
  std::size_t least;
  std::size_t most;

  bool fits(std::string_view text) const {
    // A character outside the Basic Multilingual Plane counts as two units, and an accented letter
    // as one, whatever its number of UTF-8 bytes.
    const std::size_t length = utf8::utf16Length(text);
    return length >= least && length <= most;
  }
};

constexpr Length kSoftwareName{1, 50};
constexpr Length kSoftwareVersion{1, 20};
constexpr Length kTerminalId{8, 8};
constexpr Length kGatewayReference{36, 36};
constexpr Length kCardHash{28, 28};
constexpr Length kCurrencyCode{3, 3};
constexpr Length kEci{1, 2};
constexpr Length kPan{12, 19};
constexpr Length kIssueNumber{1, 2};
constexpr Length kCsc{3, 4};
// A least length of 0 lets an empty track 1 pass, and likewise track 3; an empty track 2 is
// refused.
constexpr Length kTrack1{0, 79};
constexpr Length kTrack2{1, 40};
constexpr Length kTrack3{0, 107};
// Applies to the offline date alone; the card dates use the default limit of `checkDate`.
constexpr std::size_t kMaxDateTimeFormatLength = 19;

std::string requiredFor(const CEXRequest& request, std::string_view name) {
  return mustBeSpecified(name, wireText(request.requestType));
}

// A missing text is no fault here, so a mandatory field needs its own test first.
Fault checkLength(std::string_view name, const OptionalText& text, Length length) {
  if (text && !length.fits(*text)) return invalidFormat(name);
  return {};
}

Fault checkDigits(std::string_view name, const OptionalText& text, Length length) {
  if (text && !(length.fits(*text) && isAllDigits(*text))) return invalidFormat(name);
  return {};
}

// Takes a numeric or an alphabetic code, such as "826" or "GBP". A mixture such as "8G6" is
// neither, and the length check then refuses "82" or "GBPX".
Fault checkCurrency(std::string_view name, const OptionalText& code) {
  if (code && !isAllDigits(*code) && !CEXRequest::isLetterString(*code)) return invalidFormat(name);
  return checkLength(name, code, kCurrencyCode);
}

// A request without a subtype is neither, because an empty optional never equals a value.
bool isCashOrCheque(const CEXRequest& request) {
  return request.subType == SubTypeCash || request.subType == SubTypeCheque;
}

// The two card scheme queries need nothing more, while the fraud and settlement queries concern an
// earlier transaction and need its gateway reference. Just its presence is tested here;
// `checkReferences` tests its length later.
Fault checkQuery(const CEXRequest& request) {
  if (!request.subType) return requiredFor(request, "SubType");
  const std::string& subType = *request.subType;
  if (subType == SubTypeQueryCardScheme || subType == SubTypeQuerySupportedCardScheme) return {};
  if (subType != SubTypeQueryFraudState && subType != SubTypeQuerySettlementState) return invalidSubType(request);
  if (!request.deraReviReference) return mustBeSpecified(kGatewayReferenceElement, subType);
  return {};
}

// The types handled by the default branch may carry any subtype as far as this check goes, but no
// recurring values.
Fault checkSubType(const CEXRequest& request) {
  switch (request.requestType) {
    case RequestType::iccManagement:
      if (!request.subType) return requiredFor(request, "SubType");
      if (request.subType != SubTypeICCManagementPublicKeyUpdate) return invalidSubType(request);
      return {};
    case RequestType::recurring:
      return checkRecurring(request);
    case RequestType::query:
      return checkQuery(request);
    default:
      if (request.hasRecurringValues()) return cannotBeSpecified("Recurring properties", wireText(request.requestType));
      return {};
  }
}

// The enrolment and the status are set together or not at all, and the other values are allowed
// only with them. Missing data as a whole is fine.
Fault checkThreeDSecure(const CEXRequest& request) {
  const auto enrolled = request.threeDSecureCardHolderEnrolled;
  const auto status = request.threeDSecureTransactionStatus;
  const OptionalText& eci = request.threeDSecureECI;
  const OptionalText& algorithm = request.threeDSecureIAVAlgorithm;
  const bool hasEnrolment = enrolled != ThreeDSecureCardHolderEnrolled::empty;
  // Compares two presences: enrolment set and status empty gives true != false, which is a fault,
  // while both set or both empty passes.
  if (hasEnrolment != (status != ThreeDSecureTransactionStatus::empty)) {
    return "3DSecureCardHolderEnrolled must be set with 3DSecureTransactionStatus";
  }
  // Testing the enrolment alone is enough, since the status is known to agree with it by now.
  if (!hasEnrolment && (eci || request.threeDSecureIAV || algorithm || request.threeDSecureXID)) {
    return "3-D Secure data missing 3DSecureCardHolderEnrolled and 3DSecureTransactionStatus";
  }
  if (enrolled == ThreeDSecureCardHolderEnrolled::yes && status == ThreeDSecureTransactionStatus::failed) {
    return "Unable to authorise failed 3-D Secure authentication";
  }
  if (eci && !kEci.fits(*eci)) return "ECI has an invalid length";
  if (eci && !isAllDigits(*eci)) return invalidFormat("ECI");
  // The value and its algorithm make sense just as a pair, so one without the other is refused.
  if (request.threeDSecureIAV.has_value() != algorithm.has_value()) {
    return "3DSecureIAV must be set with 3DSecureIAVAlgorithm";
  }
  if (algorithm && !isAllDigits(*algorithm)) return invalidFormat("IAVAlgorithm");
  return {};
}

Fault checkOriginatingAddress(const CEXRequest& request) {
  // Built once, on first use, and deliberately never destroyed, so no destructor runs for it at
  // exit. Each of the four parts covers 0 to 255 and may have leading zeros, as in "007"; "256"
  // fits none of the alternatives.
  static const auto& dotted =
      *new platform::Regex(R"((25[0-5]|2[0-4]\d|[0-1]?\d?\d)(\.(25[0-5]|2[0-4]\d|[0-1]?\d?\d)){3})");
  const OptionalText& address = request.originatingIpAddress;
  if (address && !dotted.matches(*address)) return invalidFormat("OriginatingIPAddress");
  return {};
}

// Each field is tested for presence before format, as `checkLength` and `checkDigits` would let a
// missing one through.
Fault checkTerminal(const CEXRequest& request) {
  if (!request.softwareName) return requiredFor(request, "SoftwareName");
  if (auto fault = checkLength("SoftwareName", request.softwareName, kSoftwareName)) return fault;
  if (!request.softwareVersion) return requiredFor(request, "SoftwareVersion");
  if (auto fault = checkLength("SoftwareVersion", request.softwareVersion, kSoftwareVersion)) return fault;
  if (!request.terminalId) return requiredFor(request, "TerminalId");
  if (auto fault = checkDigits("TerminalId", request.terminalId, kTerminalId)) return fault;
  if (!request.transactionKey) return requiredFor(request, "TransactionKey");
  // No length or character rule applies to the key beyond its not being empty.
  if (request.transactionKey->empty()) return invalidFormat("TransactionKey");
  return {};
}

Fault checkReferences(const CEXRequest& request) {
  if (auto fault = checkLength(kGatewayReferenceElement, request.deraReviReference, kGatewayReference)) return fault;
  if (auto fault = checkLength("CardHash", request.cardHash, kCardHash)) return fault;
  if (auto fault = checkLength("CardReference", request.cardReference, kGatewayReference)) return fault;
  // Either both or neither: a hash without its reference, or the reverse, is refused.
  if (request.cardHash.has_value() != request.cardReference.has_value()) {
    return "CardHash and CardReference must be specified";
  }
  return {};
}

Fault checkCurrencyCode(const CEXRequest& request) { return checkCurrency("CurrencyCode", request.currencyCode); }

// A format without a date is ignored, but a date without a format is a fault. `checkKeyedCard`
// counts on this when it tests the expiry date alone.
Fault checkCardDate(std::string_view name, const OptionalText& date, const OptionalText& format) {
  if (!date) return {};
  if (!format) return dateAndFormatRequired(name);
  return checkDate(name, date, format);
}

// Separate from `checkCardDate` because the message for a missing format says "OfflineDate" and
// the format has its own length limit.
Fault checkOfflineDateTime(const CEXRequest& request) {
  if (!request.offlineDateTime) return {};
  if (!request.offlineDateTimeFormat) return dateAndFormatRequired("OfflineDate");
  return checkDate("OfflineDateTime", request.offlineDateTime, request.offlineDateTimeFormat, kMaxDateTimeFormatLength);
}

Fault checkDates(const CEXRequest& request) {
  if (auto fault = checkCardDate("ExpiryDate", request.expiryDate, request.expiryDateFormat)) return fault;
  if (auto fault = checkOfflineDateTime(request)) return fault;
  return checkCardDate("StartDate", request.startDate, request.startDateFormat);
}

// An empty list passes, while an entry without an address fails the whole list.
bool areAllValid(std::span<const CEXEmailAddress> emails) {
  return std::ranges::all_of(emails, [](const CEXEmailAddress& email) {
    return email.address && CEXRequest::isValidEmailAddress(*email.address);
  });
}

Fault checkEmailAddresses(const CEXRequest& request) {
  if (!areAllValid(request.cardHolderEmailAddresses)) return invalidFormat("CardHolderEmailAddress");
  if (!areAllValid(request.deliveryEmailAddresses)) return invalidFormat("DeliveryEmailAddress");
  if (!areAllValid(request.invoiceEmailAddresses)) return invalidFormat("InvoiceEmailAddress");
  return {};
}

// Both fields of a product are optional here; they are checked for format if present.
Fault checkProducts(const CEXRequest& request) {
  if (!request.products) return {};
  for (const CEXProduct& product : *request.products) {
    if (auto fault = checkAmount("ProductAmount", product.amount)) return fault;
    if (auto fault = checkCurrency("ProductCurrencyCode", product.currencyCode)) return fault;
  }
  return {};
}

// A refund can stand alone if it brings card data or is paid in cash or by cheque; otherwise it
// must point to an earlier transaction. The other three types act on an existing transaction in
// every case.
bool needsGatewayReference(const CEXRequest& request) {
  using enum RequestType;
  const RequestType type = request.requestType;
  if (type == refund) return !request.hasCardData() && !isCashOrCheque(request);
  return type == conf || type == voiceReferralNotification || type == void_;
}

Fault checkTypeRequirements(const CEXRequest& request) {
  using enum RequestType;
  const RequestType type = request.requestType;
  if ((type == auth || type == offline || type == deferredAuth) && !request.amount) {
    return requiredFor(request, "Amount");
  }
  if (type == voiceReferralNotification) {
    const VoiceReferralResult result = request.voiceReferralResult;
    // An authorisation code is demanded just for an accepted referral; a result of `none` counts
    // as not given and is refused next.
    if (result == VoiceReferralResult::accepted && !request.authCode) return requiredFor(request, "AuthCode");
    if (result == VoiceReferralResult::none) return requiredFor(request, "VoiceReferralResult");
  }
  if (type == void_ && request.voidReason == VoidReason::none) return requiredFor(request, "VoidReason");
  // Runs for all types, so an optional amount must be well formed too.
  if (auto fault = checkAmount("Amount", request.amount)) return fault;
  if (needsGatewayReference(request) && !request.deraReviReference) {
    return requiredFor(request, kGatewayReferenceElement);
  }
  return {};
}

// The caller must make sure that `pan` is set, since it is dereferenced without a test. The number
// needs 12 to 19 units and a correct Luhn check digit.
Fault checkKeyedCard(const CEXRequest& request) {
  if (!kPan.fits(*request.pan) || !CEXRequest::isValidLuhn(*request.pan)) return invalidFormat("PAN");
  // A date without its format has been refused already.
  if (!request.expiryDate) return "ExpiryDate must be specified for manual card details";
  return checkDigits("IssueNumber", request.issueNumber, kIssueNumber);
}

Fault checkChip(const CEXRequest& request) {
  if (!request.iccType) return "ICCType must be specified for ICCTag details";
  if (request.iccType->empty()) return invalidFormat("ICCType");
  for (const CEXIccTag& tag : request.iccTags) {
    if (!tag.tag || tag.tag->empty()) return "ICCTag Name must be specified for ICCTag details";
    // Unlike the name, a value may be empty, but it must be present.
    if (!tag.value) return "ICCTag Value must be specified for ICCTag details";
  }
  return {};
}

/// The log line for a track 2 that is neither hexadecimal (as an encrypted one is) nor between its sentinels.
std::optional<std::string_view> track2Flaw(std::string_view track) {
  // An empty track skips this branch, because `all_of` is true for an empty range and would pass
  // it as hexadecimal. The length check below refuses it instead.
  if (!track.empty() && !track.starts_with(';')) {
    // Hexadecimal data is accepted at any length; the limit of `kTrack2` holds for a track that
    // begins with its start sentinel.
    if (std::ranges::all_of(track, [](char c) { return hexDigitValue(c).has_value(); })) return {};
    return "Track2 Regex failed";
  }
  if (!kTrack2.fits(track)) return "Track2 length check failed";
  // A check character may follow the end sentinel.
  const std::size_t length = utf8::length(track);
  // Looks for '?' in the last two characters: ";1234?" ends in "4?" and ";1234?5" in "?5", so both
  // pass. The test for fewer than 2 comes first because `length - 2` is unsigned and would wrap
  // around for ";".
  if (length < 2 || !contains(utf8::substring(track, length - 2), "?")) return "Track2 end sentinal check failed";
  return {};
}

// Needs `track2` to be set, as it is in the branch of `checkCardDetails` that calls this.
Fault checkTracks(const CEXRequest& request) {
  if (auto fault = checkLength("Track1", request.track1, kTrack1)) return fault;
  if (const auto flaw = track2Flaw(*request.track2)) {
    // The log gets the reason, without the track data, while the caller gets the general format
    // message.
    platform::console::write(*flaw);
    return invalidFormat("Track2");
  }
  return checkLength("Track3", request.track3, kTrack3);
}

// The property's name decides, in any case of letters; its value is not looked at.
bool hasWallet(const CEXRequest& request) {
  return request.extendedProperties &&
         std::ranges::any_of(*request.extendedProperties, [](const CEXExtendedProperty& property) {
           return property.name && equalsIgnoringCase(*property.name, "digital-wallet");
         });
}

// An `auth` paid in cash or by cheque has no card, so it is exempt. For types not named here,
// `checkCardDetails` tests nothing.
bool needsCardDetails(const CEXRequest& request) {
  using enum RequestType;
  const RequestType type = request.requestType;
  return type == offline || type == preAuth || type == deferredAuth || (type == auth && !isCashOrCheque(request));
}

// Demands exactly one source of card details, then checks the one that is there. A wallet or a
// card reference needs no further check at this point.
Fault checkCardDetails(const CEXRequest& request) {
  if (!needsCardDetails(request)) return {};
  const bool chip = !request.iccTags.empty();
  const bool track = request.track2.has_value();
  const bool keyed = request.pan || request.cardReference;
  // Each source adds 1, so track 2 with a wallet gives 2 and is ambiguous. A PAN and a card
  // reference share `keyed` and add 1 together.
  const int kinds = chip + track + keyed + hasWallet(request);
  if (kinds == 0) return requiredFor(request, "CardDetails") + " (ICC, Track2 or PAN)";
  if (kinds > 1) return "Ambiguous CardDetails. Multiple settings supplied";
  if (chip) return checkChip(request);
  if (track) return checkTracks(request);
  // Without a card reference, `keyed` can be true only because of the PAN, which is what
  // `checkKeyedCard` needs. With a reference, a PAN sent along is not checked.
  if (keyed && !request.cardReference) return checkKeyedCard(request);
  return {};
}

Fault checkSecurityCode(const CEXRequest& request) { return checkDigits("CSC", request.csc, kCsc); }

// `checkDates` must stay ahead of `checkCardDetails`, which relies on its verdict about dates
// without a format. Moving other checks changes which message a request with several faults gets.
Fault checkRequest(const CEXRequest& request) {
  return firstFault(request, {checkSubType, checkThreeDSecure, checkOriginatingAddress, checkTerminal, checkReferences,
                              checkCurrencyCode, checkDates, checkEmailAddresses, checkProducts, checkTypeRequirements,
                              checkCardDetails, checkSecurityCode});
}

}  // namespace

// Stops at the first fault, so later checks do not run on a request that already failed; an empty
// list finds none.
Fault firstFault(const CEXRequest& request, std::initializer_list<Check> checks) {
  for (const Check check : checks) {
    if (auto fault = check(request)) return fault;
  }
  return {};
}

std::string invalidFormat(std::string_view name) { return fmt::format("{} has an invalid format", name); }

// The kind is a request type or, from `checkQuery`, a subtype.
std::string mustBeSpecified(std::string_view name, std::string_view kind) {
  return fmt::format("{} must be specified for {} requests", name, kind);
}

std::string cannotBeSpecified(std::string_view name, std::string_view kind) {
  return fmt::format("{} cannot be specified for {} requests", name, kind);
}

// The name is used twice: "StartDate" gives "StartDate and StartDateFormat must be specified".
std::string dateAndFormatRequired(std::string_view name) {
  return fmt::format("{0} and {0}Format must be specified", name);
}

std::string invalidSubType(const CEXRequest& request) {
  return fmt::format("Invalid SubType for {} request", wireText(request.requestType));
}

Fault checkAmount(std::string_view name, const OptionalText& amount) {
  if (amount && !CEXRequest::isValidAmount(*amount)) return invalidFormat(name);
  return {};
}

// A missing date or format is a fault here, so callers first filter out dates that may be absent.
// The date is compared with its format by length and is not parsed: a format of four characters
// needs a date of four units.
Fault checkDate(std::string_view name, const OptionalText& date, const OptionalText& format, std::size_t maxLength) {
  if (!format || !Length{1, maxLength}.fits(*format) ||
      !std::ranges::all_of(asBytes(*format), CEXRequest::isValidDateTimeFormatCharacter)) {
    return invalidFormat(fmt::format("{}Format", name));
  }
  if (!date || utf8::utf16Length(*date) != format->size()) {
    return fmt::format("{0} does not conform to {0}Format", name);
  }
  return {};
}

}  // namespace validation

// Leaves the request unchanged and returns just the first fault, turned into an error by
// `getErrorFor`.
Result<> CEXRequest::validate() const {
  if (const auto fault = validation::checkRequest(*this)) return fail(getErrorFor(*fault));
  return {};
}

}  // namespace tessaro::derarevi

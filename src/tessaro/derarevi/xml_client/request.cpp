/*
 * Holds the small helpers of a request: adding to its optional lists, telling which groups of
 * values are set, and testing single texts. The group questions steer both validation and writing,
 * so a field added to a group here changes what is checked and what is sent. The text tests keep
 * no state apart from one compiled pattern.
 */
#include "tessaro/derarevi/xml_client/request.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/checksum.h"
#include "tessaro/core/text.h"
#include "tessaro/derarevi/xml_client/errors.h"
#include "tessaro/platform/documents/regex.h"

namespace tessaro::derarevi {
namespace {

std::string emailAddressPattern() {
  constexpr std::string_view kAtom = R"([^\x00-\x20\x22\x28\x29\x2c\x2e\x3a-\x3c\x3e\x40\x5b-\x5d\x7f-\xff]+)";
  constexpr std::string_view kQuotedPair = R"(\x5c[\x00-\x7f])";
  constexpr std::string_view kDomainLiteralCharacter = R"([^\x0d\x5b-\x5d\x80-\xff])";
  constexpr std::string_view kQuotedStringCharacter = R"([^\x0d\x22\x5c\x80-\xff])";
  const std::string domainLiteral = fmt::format(R"(\x5b(?:{}|{})*\x5d)", kDomainLiteralCharacter, kQuotedPair);
  const std::string quotedString = fmt::format(R"(\x22(?:{}|{})*\x22)", kQuotedStringCharacter, kQuotedPair);
  const std::string subDomain = fmt::format("(?:{}|{})", kAtom, domainLiteral);
  const std::string word = fmt::format("(?:{}|{})", kAtom, quotedString);
  return fmt::format(R"({0}(?:\x2e{0})*\x40{1}(?:\x2e{1})*)", word, subDomain);
}

}  // namespace

void CEXRequest::addExtendedProperty(CEXExtendedProperty property) {
  // An absent list and an empty one differ, so the list is made only when something goes into it.
  if (!extendedProperties) extendedProperties.emplace();
  extendedProperties->push_back(std::move(property));
}

void CEXRequest::addProduct(CEXProduct product) {
  if (!products) products.emplace();
  products->push_back(std::move(product));
}

// Track 1, track 3 and the card hash don't count, so a request with only those is written without
// card details.
bool CEXRequest::hasCardData() const { return !iccTags.empty() || track2 || pan || cardReference; }

bool CEXRequest::hasRecurringActionValues() const { return recurringActionDate || recurringActionDateFormat; }

bool CEXRequest::hasRecurringInitialValues() const {
  return recurringInitialAmount || recurringInitialDate || recurringInitialDateFormat;
}

bool CEXRequest::hasRecurringRegularValues() const {
  // The frequency and the maximum have no absent state; `none` and 0 stand for it.
  return recurringRegularAmount || recurringRegularEndDate || recurringRegularEndDateFormat ||
         recurringRegularFrequency != Frequency::none || recurringRegularMaximumPayments != 0 ||
         recurringRegularStartDate || recurringRegularStartDateFormat;
}

bool CEXRequest::hasRecurringFinalValues() const {
  return recurringFinalAmount || recurringFinalDate || recurringFinalDateFormat;
}

bool CEXRequest::hasRecurringValues() const {
  return hasRecurringActionValues() || hasRecurringInitialValues() || hasRecurringRegularValues() ||
         hasRecurringFinalValues();
}

Error CEXRequest::getErrorFor(std::string_view message) {
  return makeXmlClientError(XmlClientError::validation, message);
}

// The test for empty text is needed because `all_of` is true for an empty range.
bool CEXRequest::isLetterString(std::string_view text) { return !text.empty() && std::ranges::all_of(text, isLetter); }

bool CEXRequest::isNumericString(std::string_view text) { return isAllDigits(text); }

bool CEXRequest::isValidAmount(std::string_view text) {
  // "12.34" is tested as "1234", and ".5" and "5." pass too. "1.2.3" fails on its second point.
  return std::ranges::count(text, '.') <= 1 && isAllDigits(replaceAll(text, ".", ""));
}

bool CEXRequest::isValidLuhn(std::string_view text) { return passesLuhn(text, NonDigit::countsAsZero); }

bool CEXRequest::isValidDateTimeFormatCharacter(char16_t character) {
  return std::u16string_view(u" -./:HMdmsy").find(character) != std::u16string_view::npos;
}

bool CEXRequest::isValidEmailAddress(std::string_view text) {
  // Compiled at the first call and kept until the process ends, since building it for each address
  // would be wasted work.
  static const auto& pattern = *new platform::Regex(emailAddressPattern());
  return pattern.matches(text);
}

}  // namespace tessaro::derarevi

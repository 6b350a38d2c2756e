/*
 * Turns the gateway's XML answer into the fields of a `CEXResponse`, driven by a table instead of
 * code for each element. `parseResponseXml` hands a `ResponseReader` to the XML parser, which
 * calls it back at start tags, text and end tags. The reader keeps the path of the open element,
 * looks it up in `kRules`, stores attributes at the start tag and text at the end tag. The small
 * functions above the table cover what a plain field assignment cannot do, such as codes, flags
 * and list entries. An `atEnd` function that returns false stops the parse.
 */
#include "tessaro/derarevi/xml_client/response.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tessaro/core/text.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/documents/xml_reader.h"

namespace tessaro::derarevi {
namespace {

using platform::XmlAttributes;
using R = CEXResponse;

/// What to do with the element at one path. Every part is optional.
struct Rule {
  // Compared as a whole and with case, from the root down, so an element of the same name
  // elsewhere in the document does not match.
  std::string_view path;
  /// Where the element's text goes.
  OptionalText R::*text = nullptr;
  /// One attribute, and where it goes.
  std::string_view attribute;
  // Assigned whenever the element has attributes, so it becomes empty if the named one is not
  // among them.
  OptionalText R::*attributeField = nullptr;
  /// Only called for an element that has attributes.
  void (*atStart)(R&, const XmlAttributes&) = nullptr;
  /// False if the text makes the whole answer unreadable.
  bool (*atEnd)(R&, std::string_view text) = nullptr;
  /// The element adds an entry to a list, and is ignored if it has no attributes.
  bool isListEntry = false;
};

// An absent attribute gives an empty optional, which keeps it distinct from an attribute with
// empty text.
OptionalText valueOf(const XmlAttributes& attributes, std::string_view name) {
  return OptionalText(attributes.find(name));
}

/// True for "true", "Yes", "1", " -007" and their like.
bool truthOf(const XmlAttributes& attributes, std::string_view name) {
  // " -007" is trimmed to "-007", loses its sign, and the first character that is not a zero is
  // '7', so it is true. "000" has no such character, and an absent attribute is read as empty
  // text, so both are false.
  std::string_view text = trimmed(attributes.find(name).value_or(""));
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  const std::size_t first = text.find_first_not_of('0');
  return first != std::string_view::npos && contains("YyTt123456789", text.substr(first, 1));
}

// An absent attribute and an unknown code both end in the fallback, so a caller cannot tell them
// apart.
template <typename Enum>
Enum codeOf(const XmlAttributes& attributes, std::string_view name, Enum fallback) {
  return WireParser<Enum>::find(attributes.find(name).value_or("")).value_or(fallback);
}

/// A code that we do not know must not cost us the result: a decline that counts as "no answer" may be approved
/// offline.
template <auto field>
bool readCode(R& response, std::string_view text) {
  auto& code = response.*field;
  // Falling back to the current value leaves the field as it was, which is its default if nothing
  // has set it yet.
  code = WireParser<std::remove_reference_t<decltype(code)>>::find(text).value_or(code);
  return true;
}

// Unlike `readCode`, this reports an unknown code as a failure, and `endElement` then aborts the
// parse. The field is left untouched in that case.
bool readResultCode(R& response, std::string_view text) {
  const auto code = CEXResultCodeParser::find(text);
  if (code) response.resultCode = *code;
  return code.has_value();
}

// Completes the entry that the rule's `atStart` added at the start tag. It needs a list that is
// not empty, since `back()` on an empty vector is undefined; `isListEntry` ensures this by
// dropping the rule for an element without attributes, for which `atStart` would not run.
template <auto list, auto field>
bool readLastEntry(R& response, std::string_view text) {
  (response.*list).back().*field = text;
  return true;
}

void readServerVersion(R& response, const XmlAttributes& attributes) {
  response.serverVersion = valueOf(attributes, "version");
}

void readDuplicate(R& response, const XmlAttributes& attributes) {
  response.duplicate = truthOf(attributes, "duplicate");
}

void addIccTag(R& response, const XmlAttributes& attributes) {
  // The tag's value is still unset here, because its text is known only at the end tag, where
  // `readLastEntry` fills it in.
  response.iccTags.push_back({valueOf(attributes, "tagid"), codeOf(attributes, "type", IccTagValueType::asciiHex)});
}

void addError(R& response, const XmlAttributes& attributes) {
  response.errors.push_back({codeOf(attributes, "code", ErrorCode::none)});
}

void addExtendedProperty(R& response, const XmlAttributes& attributes) {
  response.extendedProperties.push_back({valueOf(attributes, "id"), ""});
}

void readGeoIpFlags(R& response, const XmlAttributes& attributes) {
  response.originatingIPAddressIsBlackListed = truthOf(attributes, "IsBlackListed");
  response.originatingIPAddressIsKnownProxy = truthOf(attributes, "IsKnownProxy");
}

void readCountryCode(R& response, const XmlAttributes& attributes) {
  response.originatingIPAddressCountryCode = valueOf(attributes, "code");
}

void readCurrency(R& response, const XmlAttributes& attributes) {
  // A negative exponent is raised to 0 below, so "-2" is stored as 0 and "2" as 2.
  const std::int64_t exponent = leadingInteger(attributes.find("currencyExponent").value_or(""));
  response.currencyData.emplace(valueOf(attributes, "currencyCode"), valueOf(attributes, "currencySymbol"),
                                valueOf(attributes, "currencyAlpha"), std::max<std::int64_t>(exponent, 0));
}

// The unnamed initialisers follow the member order of `Rule`: path, text, attribute,
// attributeField, atStart, atEnd. The search takes the first match, so a path must appear once; a
// second rule for it would never run. A rule that reads text should name an element without child
// elements, because `content_` restarts at each start tag.
constexpr auto kRules = std::to_array<Rule>({
    {"/Response", nullptr, "type", &R::serverName, readServerVersion},

    {"/Response/CardDetails/AdditionalVerification/Address", nullptr, "raw", &R::addressResponseData, nullptr,
     readCode<&R::addressResult>},
    {"/Response/CardDetails/AdditionalVerification/CSC", nullptr, "raw", &R::cscResponseData, nullptr,
     readCode<&R::cscResult>},
    // The request calls this one "ZipCode".
    {"/Response/CardDetails/AdditionalVerification/Zip", nullptr, "raw", &R::zipCodeResponseData, nullptr,
     readCode<&R::zipCodeResult>},
    {"/Response/CardDetails/CardScheme", nullptr, "id", &R::cardSchemeId},
    {"/Response/CardDetails/CardScheme/Description", &R::cardScheme},
    {"/Response/CardDetails/ExpiryDate", &R::expiryDate, "format", &R::expiryDateFormat},
    {"/Response/CardDetails/StartDate", &R::startDate, "format", &R::startDateFormat},
    {"/Response/CardDetails/IssueNumber", &R::issueNumber},
    {"/Response/CardDetails/PAN", &R::pan},
    {"/Response/CardDetails/CardHash", &R::cardHash},
    {"/Response/CardDetails/CardReference", &R::cardReference},
    {"/Response/CardDetails/ICC", nullptr, "type", &R::iccType},
    {.path = "/Response/CardDetails/ICC/ICCTag",
     .atStart = addIccTag,
     .atEnd = readLastEntry<&R::iccTags, &CEXIccTag::value>,
     .isListEntry = true},

    {.path = "/Response/Result", .atStart = readDuplicate},
    {"/Response/Result/AuthCode", &R::authCode},
    {"/Response/Result/AmountOnlineApproved", &R::amountOnlineApproved},
    {.path = "/Response/Result/AuthorisationEntity", .atEnd = readCode<&R::authorisationEntity>},
    {.path = "/Response/Result/Errors/Error",
     .atStart = addError,
     .atEnd = readLastEntry<&R::errors, &CEXError::message>,
     .isListEntry = true},
    {.path = "/Response/Result/LocalResult", .atEnd = readResultCode},
    {"/Response/Result/ReferralTelephoneNumber", &R::voiceReferralTelephoneNumber},
    {"/Response/Result/AcquirerResponseCode", &R::acquirerResponseCode},
    {"/Response/Result/PaymentProviderError", &R::paymentProviderErrorDescription, "code",
     &R::paymentProviderErrorCode},

    {"/Response/TransactionDetails/DeraReviReference", &R::deraReviReference},
    {"/Response/TransactionDetails/LocalDateTime", &R::localDateTime, "format", &R::localDateTimeFormat},
    {"/Response/TransactionDetails/UTC", &R::utc, "format", &R::utcFormat},
    {"/Response/TransactionDetails/Reference", &R::userReference},
    {.path = "/Response/TransactionDetails/ExtendedPropertyList/ExtendedProperty",
     .atStart = addExtendedProperty,
     .atEnd = readLastEntry<&R::extendedProperties, &CEXExtendedProperty::value>,
     .isListEntry = true},
    {.path = "/Response/TransactionDetails/GeoIP", .atStart = readGeoIpFlags},
    {"/Response/TransactionDetails/GeoIP/City", &R::originatingIPAddressCity},
    {"/Response/TransactionDetails/GeoIP/Continent", &R::originatingIPAddressContinent, "alpha2",
     &R::originatingIPAddressContinentAlpha2},
    {"/Response/TransactionDetails/GeoIP/Country", &R::originatingIPAddressCountry, "alpha2",
     &R::originatingIPAddressCountryAlpha2, readCountryCode},
    {"/Response/TransactionDetails/GeoIP/Region", &R::originatingIPAddressRegion, "code",
     &R::originatingIPAddressRegionCode},
    {"/Response/TransactionDetails/GeoIP/ZipCode", &R::originatingIPAddressZipCode},
    {.path = "/Response/TransactionDetails/CurrencyData", .atStart = readCurrency},
});

// `path_` and `open_` grow by one element at a start tag and shrink by one at an end tag, so they
// must stay in step, also for elements without a rule.
class ResponseReader : public platform::XmlHandler {
 public:
  explicit ResponseReader(CEXResponse& response) : response_(response) {}

  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    content_.clear();
    path_ += '/';
    path_ += name;
    const auto found = std::ranges::find(kRules, std::string_view(path_), &Rule::path);
    const bool applies = found != kRules.end() && !(found->isListEntry && attributes.empty());
    // A null pointer is pushed for an ignored element too, so that `endElement` always pops the
    // entry of its own element. The pointers stay valid because `kRules` is a constant with static
    // lifetime.
    open_.push_back(applies ? &*found : nullptr);
    // Returning here skips just the attributes; the rule is already on the stack, so the element's
    // text is still read at its end tag.
    if (!applies || attributes.empty()) return;
    if (found->attributeField) response_.*found->attributeField = valueOf(attributes, found->attribute);
    if (found->atStart) found->atStart(response_, attributes);
  }

  void endElement(std::string_view name) override {
    if (const Rule* rule = open_.back()) {
      // An element without text stores an empty string, which differs from a field whose element
      // never came.
      if (rule->text) response_.*rule->text = content_;
      if (rule->atEnd && !rule->atEnd(response_, content_)) abortParsing();
    }
    open_.pop_back();
    // Cuts the name and its slash: "/Response/Result" has 16 characters, and 16 - 6 - 1 leaves the
    // 9 of "/Response".
    path_.resize(path_.size() - name.size() - 1);
  }

  // Appending keeps the text whole if the parser delivers it in several pieces.
  void characters(std::string_view text) override { content_ += text; }

 private:
  CEXResponse& response_;
  // The names of the open elements, each after a slash; empty outside the root.
  std::string path_;
  /// For each open element, its rule or a null pointer.
  std::vector<const Rule*> open_;
  /// The character data since the latest start tag.
  std::string content_;
};

}  // namespace

// Nothing is reset first, so parsing into a response that already holds entries adds to its lists.
Result<> CEXResponse::parseResponseXml(std::string_view xml) {
  ResponseReader reader(*this);
  Result<> parsed = platform::parseXmlText(xml, reader);
  if (parsed) return parsed;
  // `readResultCode` is the one `atEnd` function in the table that can return false, so an aborted
  // reader means an unknown `LocalResult`. Another one that can fail would need its own
  // description here.
  if (reader.aborted()) parsed.error().description = "Unknown code in LocalResult";
  platform::console::write(fmt::format("ERROR: {}", parsed.error().description));
  return parsed;
}

}  // namespace tessaro::derarevi

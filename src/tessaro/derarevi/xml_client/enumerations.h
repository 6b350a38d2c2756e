// The coded values of the XML gateway's protocol, and their texts on the wire.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "tessaro/platform/documents/charset.h"

namespace tessaro::derarevi {

/// An enumeration's wire texts, indexed by value. No two differ in letter case alone.
template <typename Enum>
inline constexpr auto kWireTexts = nullptr;

// The array's size follows from the number of texts, so a longer table needs no other edit. The
// views point at the literals passed in, which live as long as the program.
template <typename... Texts>
constexpr std::array<std::string_view, sizeof...(Texts)> wireTable(const Texts&... texts) {
  return {texts...};
}

// As in every enumeration here, the order of the values must match the order of the texts. The
// compiler does not compare the two: a swapped pair would silently send the wrong text, and a
// missing last text would make wireText() throw for the last value.
enum class AmountType { unknown, actual, estimate };
template <>
inline constexpr auto kWireTexts<AmountType> = wireTable("Unknown", "Actual", "Estimate");

// `none` has a text of its own, "-1", so it can be written and parsed like the other values.
enum class AmountUnit { none, major, minor };
template <>
inline constexpr auto kWireTexts<AmountUnit> = wireTable("-1", "Major", "Minor");

enum class AuthorisationEntity { none, acquirer, cardAcceptor, cardIssuer, cardScheme, unknown };
template <>
inline constexpr auto kWireTexts<AuthorisationEntity> =
    wireTable("-1", "Acquirer", "CardAcceptor", "CardIssuer", "CardScheme", "Unknown");

// `unknown` is a value in its own right with the text "Unknown", and is not the same as `none`,
// which is "-1".
enum class EmailAddressType { none, home, other, work, unknown };
template <>
inline constexpr auto kWireTexts<EmailAddressType> = wireTable("-1", "Home", "Other", "Work", "Unknown");

/// The `code` of a gateway error. Its value is the code's place in the table, not the number on the wire.
enum class ErrorCode { none };
// Only the first value has a name; the others are reached by casting the index. "1241" becomes 1
// and "1240" becomes 2, and wireText() turns them back. The casts are well defined because a
// scoped enumeration has int beneath it and can hold values without a name.
template <>
inline constexpr auto kWireTexts<ErrorCode> =
    wireTable("-1", "1241", "1240", "1243", "1242", "1005", "2111", "2110", "2101", "2100", "1236", "1235", "1003",
              "1004", "1001", "1211", "1210", "8004", "8002", "8001", "1231", "1230", "1250", "1251", "1006", "1204",
              "1201", "1200", "1202", "1203", "1002", "1221", "1220", "7000", "2004", "2003", "2001", "2002", "2005",
              "2203", "2201", "2202", "2023", "2022", "2021", "2200", "2204", "8005", "8003");

enum class Frequency { none, adHoc, daily, weekly, fortnightly, monthly, quarterly, halfYearly, yearly };
template <>
inline constexpr auto kWireTexts<Frequency> =
    wireTable("-1", "AdHoc", "Daily", "Weekly", "Fortnightly", "Monthly", "Quarterly", "HalfYearly", "Yearly");

// There is no `none` here, so a zero value already means "Down". That nothing was chosen can only
// be told by an empty optional around it.
enum class FrequencyRounding { down, up };
template <>
inline constexpr auto kWireTexts<FrequencyRounding> = wireTable("Down", "Up");

enum class IAVFormat { asciiHex, base64 };
template <>
inline constexpr auto kWireTexts<IAVFormat> = wireTable("AsciiHex", "Base64");

enum class IccTagValueType { none, asciiHex, string };
template <>
inline constexpr auto kWireTexts<IccTagValueType> = wireTable("-1", "AsciiHex", "String");

enum class PhoneNumberType { none, home, mobile, other, work, unknown };
template <>
inline constexpr auto kWireTexts<PhoneNumberType> = wireTable("-1", "Home", "Mobile", "Other", "Work", "Unknown");

enum class ProductRisk { none, veryLow, low, medium, high, veryHigh };
template <>
inline constexpr auto kWireTexts<ProductRisk> = wireTable("-1", "VeryLow", "Low", "Medium", "High", "VeryHigh");

enum class RequestType {
  none,
  auth,
  conf,
  iccManagement,
  offline,
  partialConfirm,
  preAuth,
  query,
  recurring,
  refund,
  test,
  update,
  voiceReferralNotification,
  // The underscore is needed because void is a keyword; the wire text is plain "Void".
  void_,
  event,
  deferredAuth
};
template <>
inline constexpr auto kWireTexts<RequestType> =
    wireTable("-1", "Auth", "Conf", "ICCManagement", "Offline", "PartialConfirm", "PreAuth", "Query", "Recurring",
              "Refund", "Test", "Update", "VoiceReferralNotification", "Void", "Event", "DeferredAuth");

/// A response's `LocalResult`. Money has moved after `approved` and after `result10`.
enum class ResultCode { none, approved, declined, result2, result10, result99 };
// Values and wire numbers differ: `approved` is 1 but reads "0", and `result10` is 4 but reads
// "10". Casting a number from the wire would give the wrong result, so go through the parser.
template <>
inline constexpr auto kWireTexts<ResultCode> = wireTable("-1", "0", "1", "2", "10", "99");

// `empty` and `none` are two different values with texts of their own, and neither is "-1" as in
// most of the other tables.
enum class ThreeDSecureCardHolderEnrolled { empty, no, none, unknown, yes };
template <>
inline constexpr auto kWireTexts<ThreeDSecureCardHolderEnrolled> = wireTable("Empty", "No", "None", "Unknown", "Yes");

enum class ThreeDSecureTransactionStatus { empty, attempted, failed, none, successful, unknown };
template <>
inline constexpr auto kWireTexts<ThreeDSecureTransactionStatus> =
    wireTable("Empty", "Attempted", "Failed", "None", "Successful", "Unknown");

enum class VerificationResult { none, matched, notChecked, notMatched, notSupplied, partialMatch };
template <>
inline constexpr auto kWireTexts<VerificationResult> =
    wireTable("-1", "Matched", "NotChecked", "NotMatched", "NotSupplied", "PartialMatch");

/// Only `accepted` comes with an authorisation code.
enum class VoiceReferralResult { none, accepted, result1, result2, result3, result4 };
// The texts run one behind the values: `accepted` is 1 and reads "0", `result1` is 2 and reads
// "1".
template <>
inline constexpr auto kWireTexts<VoiceReferralResult> = wireTable("-1", "0", "1", "2", "3", "4");

// The values do not follow the numbers in their names: `reason05` is 1 and `reason01` is 4. The
// leading zero belongs to the text, so "5" finds nothing while "05" gives `reason05`.
enum class VoidReason { none, reason05, reason02, reason04, reason01, reason03 };
template <>
inline constexpr auto kWireTexts<VoidReason> = wireTable("-1", "05", "02", "04", "01", "03");

// Zero stands for `ascii` here, as this table has no entry for an unset format.
enum class XIDFormat { ascii, asciiHex, base64 };
template <>
inline constexpr auto kWireTexts<XIDFormat> = wireTable("Ascii", "AsciiHex", "Base64");

enum class XmlEncoding { none, usAscii, utf16, utf8 };
template <>
inline constexpr auto kWireTexts<XmlEncoding> = wireTable("-1", "US-ASCII", "UTF-16", "UTF-8");

namespace detail {
// Shared by all enumerations, which reach these functions as a table and an index, so the
// templates below stay thin wrappers.
std::string_view wireTextAt(std::span<const std::string_view> table, int value);
std::optional<int> findWireText(std::span<const std::string_view> table, std::string_view text);
int parseWireText(std::span<const std::string_view> table, std::string_view text);
}  // namespace detail

/// Throws "InvalidArgument" for a value outside the enumeration.
template <typename Enum>
std::string_view wireText(Enum value) {
  // An enumeration without a table of its own still has the nullptr default, which does not
  // convert to a span, so forgetting the table is a compile error and not a failure at run time.
  return detail::wireTextAt(kWireTexts<Enum>, static_cast<int>(value));
}

/// Turns a whole wire text, in any letter case, back into its value.
template <typename Enum>
struct WireParser {
  /// For text from the gateway.
  static std::optional<Enum> find(std::string_view text) {
    // An unknown text gives an empty optional and no exception, so the caller decides what a new
    // code from the gateway means. "-1" is a known text wherever the table lists it, and gives
    // `none`, not an empty optional.
    const auto value = detail::findWireText(kWireTexts<Enum>, text);
    return value ? std::optional(static_cast<Enum>(*value)) : std::nullopt;
  }

  /// Throws "InvalidArgument" for a text that is not in the table.
  static Enum parse(std::string_view text) { return static_cast<Enum>(detail::parseWireText(kWireTexts<Enum>, text)); }
};

using CEXAmountTypeParser = WireParser<AmountType>;
using CEXAmountUnitParser = WireParser<AmountUnit>;
using CEXAuthorisationEntityParser = WireParser<AuthorisationEntity>;
using CEXEmailAddressTypeParser = WireParser<EmailAddressType>;
using CEXErrorCodeParser = WireParser<ErrorCode>;
using CEXFrequencyParser = WireParser<Frequency>;
using CEXFrequencyRoundingParser = WireParser<FrequencyRounding>;
using CEXIAVFormatParser = WireParser<IAVFormat>;
using CEXIccTagValueTypeParser = WireParser<IccTagValueType>;
using CEXPhoneNumberTypeParser = WireParser<PhoneNumberType>;
using CEXProductRiskParser = WireParser<ProductRisk>;
using CEXRequestTypeParser = WireParser<RequestType>;
using CEXResultCodeParser = WireParser<ResultCode>;
using CEXThreeDSecureCardHolderEnrolledParser = WireParser<ThreeDSecureCardHolderEnrolled>;
using CEXThreeDSecureTransactionStatusParser = WireParser<ThreeDSecureTransactionStatus>;
using CEXVerificationResultParser = WireParser<VerificationResult>;
using CEXVoiceReferralResultParser = WireParser<VoiceReferralResult>;
using CEXVoidReasonParser = WireParser<VoidReason>;
using CEXXIDFormatParser = WireParser<XIDFormat>;

// A struct and not an alias like the others, because it adds a function to the inherited find()
// and parse().
struct CEXXmlEncodingParser : WireParser<XmlEncoding> {
  /// `none` means ASCII.
  static platform::Charset getNativeEncoding(XmlEncoding encoding);
};

}  // namespace tessaro::derarevi

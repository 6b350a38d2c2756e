/*
 * Checks amounts, references, PINs, codes, addresses and keys before they are used. The find and
 * get functions describe the first fault they meet, and the functions that throw put that text
 * into an exception, while the others answer yes or no. Inside a check the order matters: presence
 * comes before content, and the earliest failing test decides what is reported.
 */
#include "tessaro/derarevi/model/input_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/checksum.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/platform/documents/regex.h"

namespace tessaro::derarevi::Utils {
namespace {

constexpr std::int64_t kLargestAmount = 9'999'999;
constexpr std::size_t kLongestReference = 50;
constexpr std::size_t kOperatorPinLength = 4;
constexpr std::size_t kLongestAuthCode = 6;
constexpr std::size_t kTerminalIdLength = 8;

// Both ends are allowed. The length is in characters, so an accented letter counts once though it
// takes several bytes.
bool hasLength(std::string_view text, std::size_t shortest, std::size_t longest) {
  const auto length = utf8::length(text);
  return shortest <= length && length <= longest;
}

template <typename Predicate>
bool consistsOf(std::string_view text, Predicate isAllowed) {
  // The test for empty text is needed because all_of is true for an empty range.
  return !text.empty() && std::ranges::all_of(text, isAllowed);
}

constexpr bool isLowerCase(char32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool isUpperCase(char32_t c) { return c >= 'A' && c <= 'Z'; }

// The null test must come first, as the later ones dereference the pin. The messages are literals,
// so the returned view stays valid.
OptionalTextView findOperatorPinFault(OptionalTextView pin) {
  if (!pin) return "cannot be nil.";
  if (pin->empty()) return "cannot be empty.";
  if (utf8::length(*pin) != kOperatorPinLength) return "must be 4 characters long.";
  if (!isAllDigits(*pin)) return "contains illegal characters.";
  return std::nullopt;
}

OptionalTextView findAuthCodeFault(OptionalTextView authCode) {
  if (!authCode) return "cannot be nil.";
  if (authCode->empty()) return "cannot be empty.";
  if (utf8::length(*authCode) > kLongestAuthCode) return "cannot be longer than 6 characters.";
  if (!isValidAuthCode(*authCode)) return "contains illegal characters.";
  return std::nullopt;
}

bool isValidLocalPart(std::string_view localPart) {
  // Compiled once and never destroyed. Each piece between dots must be a run of the listed
  // characters or a quoted text, so "john.smith" is checked as two pieces.
  static const auto& piece = *new platform::Regex(R"([A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+|"[^"]+")");
  return std::ranges::all_of(split(localPart, "."), [](const std::string& text) { return piece.matches(text); });
}

// Accepts an IPv4 address, bare or in brackets, or a name of at least two labels, so "localhost"
// is refused. A label has 1 to 63 characters (1 + 61 + 1) and neither starts nor ends with a
// hyphen.
bool isValidDomain(std::string_view domain) {
  static const auto& address =
      *new platform::Regex(R"((25[0-5]|2[0-4]\d|[01]?\d?\d)(\.(25[0-5]|2[0-4]\d|[01]?\d?\d)){3})");
  static const auto& label = *new platform::Regex("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?");
  const bool isBracketed = domain.starts_with('[') && domain.ends_with(']');
  // Text that has both brackets is at least two characters long, so the subtraction cannot wrap.
  if (address.matches(isBracketed ? domain.substr(1, domain.size() - 2) : domain)) return true;
  const auto labels = split(domain, ".");
  return labels.size() >= 2 && std::ranges::all_of(labels, [](const std::string& text) { return label.matches(text); });
}

}  // namespace

// Example: with a minimum of 100, "99" is too small when checkMinimum is set. With no minimum the
// bound is still 1, so "0" is refused then, but it passes when checkMinimum is off.
std::optional<LibraryError> findAmountFault(OptionalTextView amount, AmountLimits limits, bool checkMinimum) {
  if (!hasText(amount)) return LibraryError::amountMissing;
  if (!isAllDigits(*amount)) return LibraryError::amountInvalid;
  const auto value = leadingInteger(*amount);
  if (checkMinimum && value < std::max<std::int64_t>(1, limits.minimum)) return LibraryError::amountTooSmall;
  // Tested before the configured maximum, so with a maximum of 500 the amount "10000000" is
  // reported as invalid and "501" as too large.
  if (value > kLargestAmount) return LibraryError::amountInvalid;
  if (limits.maximum >= 1 && value > limits.maximum) return LibraryError::amountTooLarge;
  return std::nullopt;
}

OptionalTextView getErrorReferenceChecks(OptionalTextView reference) {
  // A missing reference counts as empty and is accepted.
  if (utf8::length(orEmpty(reference)) > kLongestReference) return "Reference may have a maximum of 50 characters.";
  return std::nullopt;
}

bool isValidReference(OptionalTextView reference) { return !getErrorReferenceChecks(reference); }

void performReferenceChecks(OptionalTextView reference) {
  if (const auto fault = getErrorReferenceChecks(reference)) throw Exception(kInvalidArgumentException, *fault);
}

void validateOperatorPin(OptionalTextView pin, std::string_view methodName) {
  if (const auto fault = findOperatorPinFault(pin)) {
    throw Exception(kInvalidArgumentException, fmt::format("DeraReviMobile::{} operator PIN {}", methodName, *fault));
  }
}

void validateAuthCode(OptionalTextView authCode) {
  if (const auto fault = findAuthCodeFault(authCode)) {
    throw Exception(kInvalidArgumentException,
                    fmt::format("DeraReviMobile::voiceReferral approved voice referral authCode {}", *fault));
  }
}

bool validateNumericRange(std::string_view text) { return isAllDigits(text); }

bool validateMinMaxAmounts(std::string_view text) {
  const auto parts = split(text, ".");
  // Without a point, front and back are the same part. "12.50" passes, "1.2.3" has too many parts,
  // and the empty last part of "12." is allowed.
  return parts.size() <= 2 && isAllDigits(parts.front()) && (parts.back().empty() || isAllDigits(parts.back()));
}

bool validateCharacterRange(std::string_view text) { return consistsOf(text, isLowerCase); }

bool validateAlphaRange(std::string_view text) {
  return consistsOf(text, [](char c) { return c >= ' ' && c <= '~'; });
}

bool validateHexRange(std::string_view text) {
  // Two digits make a byte, hence the even length. Zero is even as well, but consistsOf refuses
  // empty text.
  return text.size() % 2 == 0 && consistsOf(text, [](char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); });
}

bool isValidPhoneNumber(std::string_view number) { return isAllDigits(number.substr(number.starts_with('+') ? 1 : 0)); }

bool isValidEmailAddress(std::string_view address) {
  const auto parts = split(address, "@");
  // Two parts mean exactly one "@". The lengths are tested before the patterns run.
  return parts.size() == 2 && hasLength(parts[0], 1, 64) && hasLength(parts[1], 1, 255) && isValidLocalPart(parts[0]) &&
         isValidDomain(parts[1]);
}

bool isValidPassword(std::string_view password) {
  // The web service counts U+00C2 as special too, and neither "@" nor the square brackets.
  static constexpr std::u32string_view kSpecial = U"-!$\u00A3%^&*()_+| ~=`{}:\";'<>?,./\\\u00C2#";
  constexpr int kKindsNeeded = 3;
  const auto characters = utf8::decode(password);
  // Each test adds 0 or 1. "Passw0rd" has upper case, lower case and a digit, which makes three
  // kinds in eight characters, so it passes; "password1" has only two kinds and fails.
  const int kinds = std::ranges::any_of(characters, isUpperCase) + std::ranges::any_of(characters, isLowerCase) +
                    std::ranges::any_of(password, isDigit) +
                    (characters.find_first_of(kSpecial) != std::u32string::npos);
  return hasLength(password, 8, 255) && kinds >= kKindsNeeded;
}

bool isValidTerminalID(std::string_view terminalId) {
  return terminalId.size() == kTerminalIdLength && isAllDigits(terminalId);
}

bool isValidTransactionKey(std::string_view key) {
  constexpr std::size_t kLengthWithoutCheckDigit = 16;
  if (!hasLength(key, 1, 20)) return false;
  // A key of digits needs a valid Luhn check digit unless it is exactly 16 long. A key with any
  // other character only has to be printable ASCII.
  if (isAllDigits(key)) return key.size() == kLengthWithoutCheckDigit || isValidLuhn(key);
  return validateAlphaRange(key);
}

bool isValidLuhn(std::string_view number) { return passesLuhn(number, NonDigit::countsAsZero); }

bool isValidAuthCode(std::string_view authCode) {
  // Decoded first, since a letter outside ASCII takes several bytes. Empty text passes here, so
  // findAuthCodeFault tests for it beforehand.
  return std::ranges::all_of(utf8::decode(authCode), platform::isLetterOrDigit);
}

}  // namespace tessaro::derarevi::Utils

// Checks of what the application and terminal management hand in. Lengths are counted in Unicode characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi::Utils {

/// In minor units; a limit below 1 is none.
struct AmountLimits {
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
};

/// What is wrong with an amount in minor units, if anything. "properties/amount_checks.h" applies the terminal's
/// limits.
std::optional<LibraryError> findAmountFault(OptionalTextView amount, AmountLimits limits, bool checkMinimum);

/// Why the reference is refused, or nothing.
OptionalTextView getErrorReferenceChecks(OptionalTextView reference);
bool isValidReference(OptionalTextView reference);

// These throw `kInvalidArgumentException`.
void performReferenceChecks(OptionalTextView reference);
void validateOperatorPin(OptionalTextView pin, std::string_view methodName);
void validateAuthCode(OptionalTextView authCode);

// Each of these wants at least one character.
/// Digits.
bool validateNumericRange(std::string_view text);
/// Digits, then perhaps a point and more digits.
bool validateMinMaxAmounts(std::string_view text);
/// Lower-case letters.
bool validateCharacterRange(std::string_view text);
/// Printable ASCII.
bool validateAlphaRange(std::string_view text);
/// Whole bytes in upper-case hexadecimal.
bool validateHexRange(std::string_view text);

bool isValidPhoneNumber(std::string_view number);
bool isValidEmailAddress(std::string_view address);
bool isValidPassword(std::string_view password);
bool isValidTerminalID(std::string_view terminalId);
bool isValidTransactionKey(std::string_view key);
bool isValidLuhn(std::string_view number);
/// Only letters and digits, of any script.
bool isValidAuthCode(std::string_view authCode);

}  // namespace tessaro::derarevi::Utils

// The errors of the SDK's own domain, and the handlers through which its requests answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::corvaflint {

// Identifies the SDK's own errors. A code has its meaning only together with this domain.
inline constexpr std::string_view kErrorDomain = "CorvaFlint";

inline Error makeError(int code, std::string_view description) {
  return {std::string(kErrorDomain), code, std::string(description)};
}

// A compile-time pair of code and default text; the `Error`, which owns its strings, is built anew
// on each call. `code` and `text` are public so that constants can be written as plain aggregates.
struct KnownError {
  Error error() const { return makeError(code, text); }
  /// With the application's translation of the text.
  Error localized() const { return makeError(code, platform::localizedString(text)); }
  /// The same code with another description.
  Error saying(std::string_view description) const { return makeError(code, description); }

  int code;
  // A view, so it must refer to storage that lives as long as the constant, as the literals below
  // do. It is also what `localized` passes to look up the translation, so rewording an entry can
  // detach it from the application's translated text.
  std::string_view text;
};

inline constexpr KnownError kNoAmount{301, "Transaction Amount cannot be zero"};
inline constexpr KnownError kReaderNotFound{303, "Reader not found"};
// Four entries share the code 400: this one, `kCardRemoved`, `kUnableToReverse` and
// `kOutcomeUnknown`. Code that must tell them apart has to compare the description as well.
inline constexpr KnownError kDeclined{400, "Declined"};
inline constexpr KnownError kCardRemoved{400, "Card Removed"};
inline constexpr KnownError kUnableToReverse{400, "Unable to reverse"};
inline constexpr KnownError kOutcomeUnknown{400, "Unknown error"};
inline constexpr KnownError kApplicationBlocked{425, "Application blocked"};
inline constexpr KnownError kCardBlocked{430, "Card blocked"};
inline constexpr KnownError kNoAccountToken{461, "Account Token not set"};
inline constexpr KnownError kNoApiKey{462, "API Key not set"};
inline constexpr KnownError kInvalidCardNumber{463, "Card number not valid"};
inline constexpr KnownError kNoChargeToken{466, "Charge token missing"};
inline constexpr KnownError kNotVoided{474, "Charge not voided"};
inline constexpr KnownError kNoEmvReader{477, "EMV Reader not connected"};
// Shares 478 with `kConnectionFailed`, so the code alone does not say whether permission or the
// connection was the cause.
inline constexpr KnownError kNoAudioPermission{478, "No audio permissions"};
inline constexpr KnownError kConnectionFailed{478, "Reader failed to connect"};
// From here on the codes lie in the range that also starts at `kEclipseErrorBase`. An Eclipse
// error whose type number is 3 gets 480 + 3 = 483, the code of `kSwipeError`, so the number alone
// does not show which reader it came from.
inline constexpr KnownError kCommunicationsError{481, "Communications error"};
inline constexpr KnownError kCrcError{482, "CRC error"};
inline constexpr KnownError kSwipeError{483, "Swipe error"};
inline constexpr KnownError kSwipeTimeout{485, "Swipe Timeout"};
inline constexpr KnownError kReaderBusy{486, "Reader is busy. Please try again"};
inline constexpr KnownError kSwipeInvalid{488, "Swipe Invalid"};
inline constexpr KnownError kUnreadableCardData{489, "Unable to read valid credit card data"};
inline constexpr KnownError kUnknownDecodeError{490, "Unknown error"};
inline constexpr KnownError kNoCharge{499, "No charge"};
inline constexpr KnownError kBadResponse{500, "Bad response from server"};
inline constexpr KnownError kCancelled{900, "Transaction Cancelled"};
/// An error of the Eclipse has this code plus its own type's number.
inline constexpr int kEclipseErrorBase = 480;

// A request calls exactly one of its two handlers, once. Either may be empty.
using SuccessHandler = std::function<void()>;
using ReplyHandler = std::function<void(const Value& reply)>;
using FailureHandler = std::function<void(const Error& error)>;

// Calling an empty `std::function` throws `std::bad_function_call`, so handlers that may be empty
// are called through this. The arguments go by const reference, and nothing is moved out of the
// caller's values.
template <typename Handler, typename... Arguments>
void callIfGiven(const Handler& handler, const Arguments&... arguments) {
  if (handler) handler(arguments...);
}

}  // namespace tessaro::corvaflint

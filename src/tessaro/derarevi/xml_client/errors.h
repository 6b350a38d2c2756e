// The errors of the XML client, and the facts that they carry in `Error::info`.
#pragma once

#include <string_view>

#include "tessaro/core/error.h"

namespace tessaro::derarevi {

inline constexpr std::string_view DeraReviXmlErrorDomain = "DeraReviXmlErrorDomain";

enum class XmlClientError {
  validation = -1,  ///< Only from `CEXRequest::validate`.
  transport = 0,
  nothingToSend = 1,
  unreadableAnswer = 2,
  optionMisuse = 3,
};

/// The message, which is also the error's description.
inline constexpr std::string_view DeraReviXmlErrorMessageKey = "DeraReviXmlErrorMessageKey";
/// The HTTP status, as an integer.
inline constexpr std::string_view DeraReviXmlErrorKeyStatusCode = "DeraReviXmlErrorKeyStatusCode";
/// Which check a request failed.
inline constexpr std::string_view DeraReviXmlErrorKeyValidationError = "DeraReviXmlErrorKeyValidationError";
/// What the caller must do about the transaction: one of the three actions below.
inline constexpr std::string_view DeraReviXmlRecoveryActionKey = "DeraReviXmlRecoveryActionKey";
/// The gateway's reference of the operation, by which it can be voided. Callers rely on the misspelling.
inline constexpr std::string_view DeraReviXmlOperationReferenceKey = "DeraReviXmlOpeartionReferenceKey";

inline constexpr std::string_view CEXRecoveryActionNone = "recovery.action.none";
inline constexpr std::string_view CEXRecoveryActionVoid = "recovery.action.void";
inline constexpr std::string_view CEXRecoveryActionRetry = "recovery.action.retry";

/// An error whose only fact is its message.
Error makeXmlClientError(XmlClientError code, std::string_view message);

}  // namespace tessaro::derarevi

// What came of one request to the gateway, in the library's terms.
#pragma once

#include <span>
#include <vector>

#include "tessaro/derarevi/model/currency.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/xml_client/response.h"

namespace tessaro::derarevi {

/// Empty where there are none.
using Errors = std::vector<Error>;

bool containsError(std::span<const Error> errors, LibraryError code);

/// For a delegate, which is given a flag and perhaps an error.
template <typename T>
std::optional<Error> failureOf(const Result<T>& outcome) {
  return outcome ? std::nullopt : std::optional(outcome.error());
}

enum class OnlineResult { noAnswer = 0, declined = 1, approved = 2, other = 3, voiceReferral = 4 };

struct RequestResponse {
  /// No usable answer, for that reason.
  static RequestResponse failure(LibraryError reason);
  static RequestResponse from(const CEXResponse& answer);

  bool isApproved() const { return onlineResultCode == OnlineResult::approved; }
  bool isUnanswered() const { return onlineResultCode == OnlineResult::noAnswer; }
  /// Approved, or refused only because the gateway has had it before.
  bool isConfirmed() const;
  bool isVoided() const;

  const OptionalText& getPan() const { return pan; }
  const OptionalText& getIssueNumber() const { return issueNumber; }
  const OptionalText& getCardScheme() const { return cardScheme; }

  OnlineResult onlineResultCode = OnlineResult::noAnswer;
  Errors errors;
  OptionalText deraReviReference;
  OptionalText authCode;
  OptionalText amountOnlineApproved;  ///< Minor units.
  std::optional<Currency> currency;
  OptionalText dateTime;  ///< "yyyyMMddHHmmss", as is the next.
  OptionalText dateTimeUTC;
  OptionalText pan;
  OptionalText issueNumber;
  OptionalText cardScheme;
  OptionalText cardHash;
};

/// With what the card must be told.
struct AuthResponse : RequestResponse {
  static AuthResponse failure(LibraryError reason) { return {RequestResponse::failure(reason)}; }
  static AuthResponse from(const CEXResponse& answer);

  AuthorisationEntity getAuthorisationEntity() const { return authorisationEntity; }
  const std::vector<CEXIccTag>& getIccTags() const { return iccTags; }

  AuthorisationEntity authorisationEntity = AuthorisationEntity::unknown;
  std::vector<CEXIccTag> iccTags;
  OptionalText referralTelephoneNumber;
};

}  // namespace tessaro::derarevi

/*
 * Translates a gateway answer into the library's results and error codes. `AuthResponse::from`
 * builds on `RequestResponse::from`, which classifies the result and converts each error;
 * `isConfirmed` and `isVoided` then read both, so a repeated request can count as done.
 */
#include "tessaro/derarevi/request/response.h"

#include <algorithm>

#include "tessaro/derarevi/model/payment_settings.h"

namespace tessaro::derarevi {

namespace {

OnlineResult onlineResultOf(const CEXResponse& answer) {
  // The result code goes before the telephone number, so an approved answer that carries a number
  // is still approved.
  if (answer.resultCode == ResultCode::approved) return OnlineResult::approved;
  if (answer.resultCode == ResultCode::declined) return OnlineResult::declined;
  // The sender voids a result "10", so there is nothing left to refer.
  const bool isReferral = hasText(answer.voiceReferralTelephoneNumber) && answer.resultCode != ResultCode::result10;
  return isReferral ? OnlineResult::voiceReferral : OnlineResult::other;
}

Error libraryErrorOf(const CEXError& error) {
  const PaymentSettings settings = paymentSettings().get();
  // The two repeat codes come from the settings and are compared as wire text. They must be
  // matched before the general case, or `isConfirmed` and `isVoided` would miss them.
  if (wireText(error.code) == settings.alreadyConfirmedCode) return makeError(LibraryError::alreadyConfirmed);
  if (wireText(error.code) == settings.alreadyVoidedCode) return makeError(LibraryError::alreadyVoided);
  // Other codes are shifted by the base: gateway error 7 becomes the base plus 7.
  return makeError(codeOf(LibraryError::gatewayErrorBase) + static_cast<int>(error.code));
}

}  // namespace

RequestResponse RequestResponse::failure(LibraryError reason) { return {.errors = {makeError(reason)}}; }

RequestResponse RequestResponse::from(const CEXResponse& answer) {
  RequestResponse response{.onlineResultCode = onlineResultOf(answer),
                           .deraReviReference = answer.deraReviReference,
                           .authCode = answer.authCode,
                           .amountOnlineApproved = answer.amountOnlineApproved,
                           .dateTime = answer.localDateTime,
                           .dateTimeUTC = answer.utc,
                           .pan = answer.pan,
                           .issueNumber = answer.issueNumber,
                           .cardScheme = answer.cardScheme,
                           .cardHash = answer.cardHash};
  // Errors are kept whatever the result, so an approved response may have some too.
  for (const CEXError& error : answer.errors) response.errors.push_back(libraryErrorOf(error));
  if (const auto& data = answer.currencyData) {
    response.currency.emplace(orEmpty(data->numericCode), orEmpty(data->charCode), data->exponent,
                              orEmpty(data->symbol));
  }
  return response;
}

bool containsError(std::span<const Error> errors, LibraryError code) {
  // Compares codes only; an error's further information plays no part.
  return std::ranges::count(errors, codeOf(code), &Error::code) > 0;
}

bool RequestResponse::isConfirmed() const {
  return isApproved() || containsError(errors, LibraryError::alreadyConfirmed);
}

bool RequestResponse::isVoided() const { return isApproved() || containsError(errors, LibraryError::alreadyVoided); }

AuthResponse AuthResponse::from(const CEXResponse& answer) {
  // An answer that names no entity gives `unknown`, the same as a failure does.
  const bool namesEntity = answer.authorisationEntity != AuthorisationEntity::none;
  // The values are matched by position, base first, so they must follow the order of the fields in
  // `AuthResponse`.
  return {RequestResponse::from(answer), namesEntity ? answer.authorisationEntity : AuthorisationEntity::unknown,
          answer.iccTags, answer.voiceReferralTelephoneNumber};
}

}  // namespace tessaro::derarevi

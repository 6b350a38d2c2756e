// The XML gateway's answer to a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/error.h"
#include "tessaro/derarevi/xml_client/values.h"

namespace tessaro::derarevi {

/// A field keeps its default until a document sets it.
struct CEXResponse {
  OptionalText serverName;
  OptionalText serverVersion;

  // The result.
  ResultCode resultCode = ResultCode::none;
  OptionalText authCode;
  OptionalText amountOnlineApproved;
  AuthorisationEntity authorisationEntity = AuthorisationEntity::none;
  OptionalText voiceReferralTelephoneNumber;
  OptionalText acquirerResponseCode;
  OptionalText paymentProviderErrorCode;
  OptionalText paymentProviderErrorDescription;
  bool duplicate = false;
  std::vector<CEXError> errors;

  // The card.
  OptionalText pan;
  OptionalText cardHash;
  OptionalText cardReference;
  OptionalText issueNumber;
  OptionalText expiryDate;
  OptionalText expiryDateFormat;
  OptionalText startDate;
  OptionalText startDateFormat;
  OptionalText cardScheme;
  OptionalText cardSchemeId;
  OptionalText iccType;
  std::vector<CEXIccTag> iccTags;
  VerificationResult addressResult = VerificationResult::none;
  VerificationResult cscResult = VerificationResult::none;
  VerificationResult zipCodeResult = VerificationResult::none;
  OptionalText addressResponseData;
  OptionalText cscResponseData;
  OptionalText zipCodeResponseData;

  // The transaction.
  OptionalText deraReviReference;
  OptionalText userReference;
  OptionalText localDateTime;
  OptionalText localDateTimeFormat;
  OptionalText utc;
  OptionalText utcFormat;
  std::vector<CEXExtendedProperty> extendedProperties;
  std::optional<CEXCurrencyData> currencyData;
  OptionalText originatingIPAddressCity;
  OptionalText originatingIPAddressContinent;
  OptionalText originatingIPAddressContinentAlpha2;
  OptionalText originatingIPAddressCountry;
  OptionalText originatingIPAddressCountryAlpha2;
  OptionalText originatingIPAddressCountryCode;
  OptionalText originatingIPAddressRegion;
  OptionalText originatingIPAddressRegionCode;
  OptionalText originatingIPAddressZipCode;
  bool originatingIPAddressIsBlackListed = false;
  bool originatingIPAddressIsKnownProxy = false;

  /// Fills the fields from a document that has been decoded to UTF-8, whatever its declaration says. What it does
  /// not know it skips, but an unknown `LocalResult` fails like malformed XML. Fields read before a fault stay.
  [[nodiscard]] Result<> parseResponseXml(std::string_view xml);
  /// A line for each value, for logs. Card numbers and tracks are masked.
  std::string description() const;
};

}  // namespace tessaro::derarevi

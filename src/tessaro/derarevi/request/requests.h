// Builds the gateway's requests. Nothing here sends or stores anything.
#pragma once

#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/model/transaction_details.h"
#include "tessaro/derarevi/xml_client/request.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::derarevi {

class DeraReviMobilePropertiesImpl;

using ExtendedProperties = std::vector<CEXExtendedProperty>;

/// A chip sale or refund.
struct CardPayment {
  TransactionDetails::Type type = TransactionDetails::Type::sale;
  std::int64_t amount = 0;  ///< Minor units.
  AmountType amountType = AmountType::actual;
  std::string reference;  ///< The application's own.
};

/// Amounts are minor units, and an empty reference is left out. The properties must outlive this.
struct GatewayRequests {
  /// "Auth" or "Refund", to be confirmed later.
  CEXRequest authorisation(const CardPayment& payment, std::vector<CEXIccTag> iccTags) const;
  /// For a payment that the card approved by itself. It confirms automatically.
  CEXRequest offlineNotification(const CardPayment& payment, std::vector<CEXIccTag> iccTags, std::string authCode,
                                 platform::WallTime time, ExtendedProperties extendedProperties) const;
  /// No code means that the bank refused.
  CEXRequest voiceReferralNotification(const CardPayment& payment, OptionalText deraReviReference,
                                       OptionalText authCode) const;
  CEXRequest confirmation(OptionalText deraReviReference, std::vector<CEXIccTag> iccTags,
                          ExtendedProperties extendedProperties) const;
  CEXRequest reversal(OptionalText deraReviReference, std::vector<CEXIccTag> iccTags = {},
                      ExtendedProperties extendedProperties = {}, OptionalText track2 = {}) const;
  CEXRequest cashOrCheque(std::string_view amount, std::string_view reference,
                          TransactionDetails::ProcessType processType, TransactionDetails::Type type) const;
  CEXRequest linkedRefund(std::string_view deraReviReference, std::string_view reference,
                          std::string_view amount) const;
  CEXRequest close(std::string_view deraReviReference, std::string_view amount, std::string_view gratuity,
                   std::string_view reference) const;
  CEXRequest deviceEvent(std::string_view name, OptionalText serialNumber, platform::WallTime time) const;
  /// With only what every request says about the terminal.
  CEXRequest plain(RequestType type) const;
  CEXRequest withAmount(RequestType type, std::string_view amount, std::string_view reference) const;

  const DeraReviMobilePropertiesImpl& properties;
};

/// The document, or `requestInvalid`.
[[nodiscard]] Result<std::string> requestXml(const CEXRequest& request);

}  // namespace tessaro::derarevi

/*
 * Fills in gateway requests layer by layer and turns them into XML. `plain` gives the terminal's
 * identity, `withAmount` adds money and reference, and the other builders start from one of these
 * or from each other, then set what differs. Since a later step may overwrite an earlier one, as
 * with the request type, a change to a lower layer reaches the builders above it. `requestXml` is
 * the last step, and the place where a request that cannot be written shows up.
 */
#include "tessaro/derarevi/request/requests.h"

#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/xml_client/client.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi {

namespace {

/// The gateway does not say what its five reasons mean, so one serves for every void.
constexpr VoidReason kVoidReason = VoidReason::reason01;
constexpr VoiceReferralResult kReferralRefused = VoiceReferralResult::result1;

// Every type other than a refund goes out as "Auth".
RequestType paymentRequestType(TransactionDetails::Type type) {
  return type == TransactionDetails::Type::refund ? RequestType::refund : RequestType::auth;
}

void setOfflineTime(CEXRequest& request, platform::WallTime time) {
  // The format must hold a value. No builder here sets it, so it comes from the defaults of
  // `CEXRequest`.
  request.offlineDateTime = platform::formatDate(time, *request.offlineDateTimeFormat);
}

}  // namespace

// Fields that are not named here keep their defaults, among them `autoConfirm`, which builders set
// themselves where no confirmation is to follow.
CEXRequest GatewayRequests::plain(RequestType type) const {
  return {.requestType = type,
          .terminalId = properties.deraReviTerminalId(),
          .transactionKey = properties.deraReviTransactionKey(),
          .softwareName = std::string(kMobileSoftwareName),
          .softwareVersion = std::string(kMobileSoftwareVersion),
          .pointOfInteraction = properties.getPoiInformation()};
}

CEXRequest GatewayRequests::withAmount(RequestType type, std::string_view amount, std::string_view reference) const {
  CEXRequest request = plain(type);
  request.amount = amount;
  // Without a configured currency the code is left out, and the amount goes without one.
  if (properties.currency()) request.currencyCode = properties.currency()->numericCode;
  if (!reference.empty()) request.userReference = reference;
  return request;
}

CEXRequest GatewayRequests::authorisation(const CardPayment& payment, std::vector<CEXIccTag> iccTags) const {
  // The amount is written as plain minor units: 1250 becomes "1250", with no decimal point.
  CEXRequest request = withAmount(paymentRequestType(payment.type), std::to_string(payment.amount), payment.reference);
  request.amountType = payment.amountType;
  request.iccTags = std::move(iccTags);
  return request;
}

CEXRequest GatewayRequests::offlineNotification(const CardPayment& payment, std::vector<CEXIccTag> iccTags,
                                                std::string authCode, platform::WallTime time,
                                                ExtendedProperties extendedProperties) const {
  CEXRequest request = authorisation(payment, std::move(iccTags));
  // Only a sale changes its type. A refund stays "Refund", and is told apart from an online one by
  // the code, time and automatic confirmation set below.
  if (request.requestType == RequestType::auth) request.requestType = RequestType::offline;
  request.autoConfirm = true;
  request.authCode = std::move(authCode);
  request.extendedProperties = std::move(extendedProperties);
  setOfflineTime(request, time);
  return request;
}

CEXRequest GatewayRequests::voiceReferralNotification(const CardPayment& payment, OptionalText deraReviReference,
                                                      OptionalText authCode) const {
  CEXRequest request =
      withAmount(RequestType::voiceReferralNotification, std::to_string(payment.amount), payment.reference);
  request.deraReviReference = std::move(deraReviReference);
  // Only the presence of a code decides; its text is not looked at.
  request.voiceReferralResult = authCode ? VoiceReferralResult::accepted : kReferralRefused;
  request.authCode = std::move(authCode);
  return request;
}

CEXRequest GatewayRequests::confirmation(OptionalText deraReviReference, std::vector<CEXIccTag> iccTags,
                                         ExtendedProperties extendedProperties) const {
  // Carries no amount or currency. `close` is the confirmation that states them.
  CEXRequest request = plain(RequestType::conf);
  request.deraReviReference = std::move(deraReviReference);
  request.iccTags = std::move(iccTags);
  request.extendedProperties = std::move(extendedProperties);
  return request;
}

CEXRequest GatewayRequests::reversal(OptionalText deraReviReference, std::vector<CEXIccTag> iccTags,
                                     ExtendedProperties extendedProperties, OptionalText track2) const {
  // A void names its transaction with the same fields as a confirmation, so it starts as one and
  // then changes the type. A field added to `confirmation` therefore appears in voids as well.
  CEXRequest request = confirmation(std::move(deraReviReference), std::move(iccTags), std::move(extendedProperties));
  request.requestType = RequestType::void_;
  request.voidReason = kVoidReason;
  request.track2 = std::move(track2);
  return request;
}

CEXRequest GatewayRequests::cashOrCheque(std::string_view amount, std::string_view reference,
                                         TransactionDetails::ProcessType processType,
                                         TransactionDetails::Type type) const {
  CEXRequest request = withAmount(paymentRequestType(type), amount, reference);
  // Every process type other than cash is sent as a cheque.
  request.subType = processType == TransactionDetails::ProcessType::cash ? SubTypeCash : SubTypeCheque;
  // No card has to agree to the outcome, so no separate confirmation follows.
  request.autoConfirm = true;
  return request;
}

CEXRequest GatewayRequests::linkedRefund(std::string_view deraReviReference, std::string_view reference,
                                         std::string_view amount) const {
  CEXRequest request = withAmount(RequestType::refund, amount, reference);
  // This reference ties the refund to the earlier transaction; the other one is the application's
  // own and may be empty.
  request.deraReviReference = deraReviReference;
  request.autoConfirm = true;
  return request;
}

CEXRequest GatewayRequests::close(std::string_view deraReviReference, std::string_view amount,
                                  std::string_view gratuity, std::string_view reference) const {
  // Confirms with a final amount. The gratuity travels in a field of its own and is not added
  // here: "1000" and "150" are sent as they are.
  CEXRequest request = withAmount(RequestType::conf, amount, reference);
  request.deraReviReference = deraReviReference;
  request.amountTip = gratuity;
  request.allowMultipleConfirms = false;
  return request;
}

CEXRequest GatewayRequests::deviceEvent(std::string_view name, OptionalText serialNumber,
                                        platform::WallTime time) const {
  CEXRequest request = plain(RequestType::event);
  request.subType = name;
  // Existing details of the point of interaction are kept, and an empty set is made only if there
  // are none. The next line then replaces the serial number, clearing it when none is given.
  if (!request.pointOfInteraction) request.pointOfInteraction.emplace();
  request.pointOfInteraction->serialNumber = std::move(serialNumber);
  setOfflineTime(request, time);
  return request;
}

Result<std::string> requestXml(const CEXRequest& request) {
  // This client only writes the document. It is given no server, and its own error is replaced by
  // `requestInvalid`, so callers have one code to handle.
  CEXClient client;
  client.request = request;
  return client.requestAsString().map_error([](const Error&) { return makeError(LibraryError::requestInvalid); });
}

}  // namespace tessaro::derarevi

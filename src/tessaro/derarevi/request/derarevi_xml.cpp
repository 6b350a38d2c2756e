/*
 * Sends the gateway's requests as XML and blocks for the outcome. The methods named for one
 * purpose build a request and go through `perform`, while a stored record brings its own XML,
 * server and time-out; both paths end in the three-argument `performRequestWithRequestXml`. That
 * method also looks after money: where a transaction may be booked although the caller gets no
 * success, it voids it at once or leaves a void in the SQLite store. Merchant requests reach the
 * same store through `storeRequest`, which sends nothing.
 */
#include "tessaro/derarevi/request/derarevi_xml.h"

#include <fmt/format.h>

#include "tessaro/derarevi/model/saturating.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/request/disposal.h"
#include "tessaro/derarevi/store/sqlite_helper.h"
#include "tessaro/derarevi/xml_client/client.h"
#include "tessaro/derarevi/xml_client/errors.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::derarevi {

namespace {

// A client without request information counts as making no transaction. Voids and confirmations
// are not in the list either, so the void that is sent for a result "10" does not set off another
// void of its own.
bool makesTransaction(const CEXClient& client) {
  using enum RequestType;
  const RequestType type = client.requestInfo ? client.requestInfo->requestType : none;
  return type == auth || type == offline || type == refund || type == deferredAuth;
}

/// Whether the failed exchange may have left money moved that the caller will be told has not.
bool needsRecoveryVoid(const CEXClient& client, const Error& error) {
  // The client's explicit wish for a void is followed whatever the request type. Only without it
  // do the state of the exchange and the type decide.
  if (Value(error.info)[DeraReviXmlRecoveryActionKey].text() == CEXRecoveryActionVoid) return true;
  const bool answerWasLost =
      client.kevlarState == KevlarState::requestSent || client.kevlarState == KevlarState::answerReceived;
  // A request that was not sent cannot have been booked, and losing the answer to a confirmation
  // or void leaves no new booking to take back.
  return answerWasLost && makesTransaction(client);
}

// The store is opened inside the guarded action, so a library that has been disposed of gives
// `storeOpenFailed` here too.
Result<> insert(const OfflineTransactionRecord& record) {
  return unlessDisposed([&] { return SQLiteHelper().insertTransactionRecord(record); });
}

}  // namespace

std::chrono::milliseconds timeoutFromSeconds(std::int64_t seconds) {
  // 30 seconds become 30000 milliseconds. A huge stored value saturates instead of overflowing.
  return std::chrono::milliseconds(saturatingProduct(seconds, std::milli::den));
}

Result<std::string> DeraReviXml::generateCashChequeRequestXMLWithAmount(std::string_view amount,
                                                                        std::string_view reference,
                                                                        TransactionDetails::ProcessType processType,
                                                                        TransactionDetails::Type type) const {
  // Gives the XML only; sending or storing it is a separate step for the caller.
  return requestXml(requests().cashOrCheque(amount, reference, processType, type));
}

AuthResponse DeraReviXml::perform(const CEXRequest& request) const {
  const auto xml = requestXml(request);
  // A request that cannot be written as XML also counts as unanswered, since `failure` leaves the
  // online result at `noAnswer`. Only the error code tells the two cases apart.
  return xml ? performRequestWithRequestXml(*xml) : AuthResponse::failure(LibraryError::requestInvalid);
}

AuthResponse DeraReviXml::performRequestWithRequestXml(const std::string& xml) const {
  return performRequestWithRequestXml(xml, properties_->serverUrl().value_or(""),
                                      timeoutFromSeconds(properties_->serverTimeout()));
}

AuthResponse DeraReviXml::performRequestWithRequestXml(const std::string& xml, const std::string& url,
                                                       std::chrono::milliseconds timeout) const {
  CEXClient client;
  // A time-out below the client's minimum is raised to it, so a stored 0 does not reach the client
  // as 0.
  client.addServerUrl(url, std::max<std::int64_t>(timeout.count(), CEXServerUrl::kMinimumTimeout));
  if (const auto sent = client.processRequest(xml); !sent) {
    // Without an operation reference there is nothing for a void to name, so none is stored.
    if (hasText(client.operationReference) && needsRecoveryVoid(client, sent.error())) {
      storeRecoveryVoid(client, *client.operationReference);
    }
    // The caller sees `noAnswer` whatever the client's error was, and whether or not a void was
    // stored.
    return AuthResponse::failure(LibraryError::noAnswer);
  }

  const CEXResponse& answer = *client.response;
  // The gateway's own reference comes first; the client's operation reference serves when the
  // answer carries none.
  const OptionalText& booked = answer.deraReviReference ? answer.deraReviReference : client.operationReference;
  if (answer.resultCode == ResultCode::result10 && makesTransaction(client) && booked) {
    const auto reversal = requestXml(requests().reversal(booked));
    // The void goes to the server that booked the transaction, within the same time-out. An
    // "already voided" error counts as success; after any other outcome the void is stored.
    if (!reversal || !performRequestWithRequestXml(*reversal, url, timeout).isVoided())
      storeRecoveryVoid(client, *booked);
  }
  // A result "10" still reaches the caller, as `OnlineResult::other`, even when the void
  // succeeded.
  return AuthResponse::from(answer);
}

void DeraReviXml::storeRecoveryVoid(const CEXClient& client, const std::string& reference) const {
  const auto stored = requestXml(requests().reversal(reference)).and_then([&](const std::string& xml) {
    // There is a first server because `performRequestWithRequestXml` adds one before it sends. It
    // replaces the snapshot's server in the record, since a stored request may have gone
    // elsewhere.
    const CEXServerUrl& server = client.serverUrls.front();
    OfflineTransactionRecord record{pendingRecord(xml)};
    record.serverURL = orEmpty(server.url);
    // The client counts in milliseconds and the record in whole seconds, so 45500 is stored as 45.
    record.serverTimeout = server.timeout() / std::milli::den;
    record.amount = "0";
    record.gratuity = "0";
    record.userReference = "";
    record.type = CEMOfflineRequestTypeRecoveryVoid;
    record.scope = CEMOfflineTransactionScopePrivate;
    // A second refund of a sale looks for the voids that are linked to that sale.
    record.linkedDeraReviRef = client.requestInfo->deraReviReference.value_or(reference);
    return insert(record);
  });
  // The caller already has its answer to the payment, so a failed insert is only reported on the
  // console.
  if (!stored) {
    platform::console::write(
        fmt::format("The void of {} could not be stored: error {}", reference, stored.error().code));
  }
}

// The record's own server and time-out are used, not the snapshot's, which may have changed since
// it was stored. Returning a `RequestResponse` drops the ICC tags, the authorisation entity and
// the referral number.
RequestResponse DeraReviXml::performStoredTransactionRequest(const OfflineTransactionRecord& record) const {
  return performRequestWithRequestXml(record.requestXML, record.serverURL, timeoutFromSeconds(record.serverTimeout));
}

RequestResponse DeraReviXml::performRefundOnDeraReviReference(std::string_view deraReviReference,
                                                              std::string_view reference,
                                                              std::string_view amount) const {
  return perform(requests().linkedRefund(deraReviReference, reference, amount));
}

RequestResponse DeraReviXml::performVoidOnDeraReviReference(std::string_view deraReviReference,
                                                            std::vector<CEXIccTag> iccTags,
                                                            ExtendedProperties extendedProperties,
                                                            OptionalText track2) const {
  return perform(requests().reversal(std::string(deraReviReference), std::move(iccTags), std::move(extendedProperties),
                                     std::move(track2)));
}

RequestResponse DeraReviXml::performCloseTransaction(std::string_view deraReviReference, std::string_view amount,
                                                     std::string_view gratuity, std::string_view reference) const {
  return perform(requests().close(deraReviReference, amount, gratuity, reference));
}

RequestResponse DeraReviXml::performTest() const { return perform(requests().plain(RequestType::test)); }

// A missing server address is stored as empty text. Callers fill in the remaining fields and may
// replace the server, as `storeRecoveryVoid` does.
OfflineRecord DeraReviXml::pendingRecord(std::string xml) const {
  return {.requestXML = std::move(xml),
          .dateAndTime = formatRecordDate(platform::wallTime()),
          .serverURL = properties_->serverUrl().value_or(""),
          .serverTimeout = properties_->serverTimeout()};
}

// The scope is public, unlike that of a recovery void, and a failed insert is returned to the
// caller rather than written to the console.
Result<> DeraReviXml::storeRequest(std::string xml, std::string_view type, std::string_view amount,
                                   std::string_view reference, OfflineAuthType authType) const {
  OfflineTransactionRecord record{pendingRecord(std::move(xml))};
  record.amount = amount;
  record.gratuity = "0";
  record.userReference = reference;
  record.type = type;
  record.authType = authType;
  record.scope = CEMOfflineTransactionScopePublic;
  return insert(record);
}

}  // namespace tessaro::derarevi

/*
 * Exchanges documents with terminal management: TmsRequest writes one, post sends it, and the
 * response readers turn the reply into a value or apply it. Confirmations and log uploads drop the
 * body of the reply but keep the error. Messages to customers take a separate path, because a bad
 * HTTP status is a plain false for them. Status and configuration updates also change the caller's
 * working copy, and the order in which they save it decides what a failed exchange leaves behind.
 */
#include "tessaro/derarevi/tms/tms_manager.h"

#include "tessaro/derarevi/model/endpoints.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/tms/update_property.h"

namespace tessaro::derarevi {
namespace {

using Properties = DeraReviMobilePropertiesImpl;

// The endpoint is chosen on each call from the properties passed in. Judging the HTTP status is
// left to the callers: sendRequest goes through acceptedBody, while sendMessage compares the
// status itself.
Result<platform::HttpResponse> post(const Properties& properties, std::string contentType, std::string_view document) {
  const auto servers = endpoints();
  return postDocument(properties.liveMode() ? servers.liveTms : servers.testTms,
                      {{"Content-Type", std::move(contentType)}, {"Accept-Encoding", "gzip"}}, document);
}

Result<Bytes> sendRequest(const Properties& properties, std::string_view document) {
  return acceptedBody(post(properties, "text/xml", document));
}

Result<> sendIgnoringAnswer(const Properties& properties, std::string_view document) {
  return sendRequest(properties, document).map([](const Bytes& /*answer*/) {});
}

// Calls post directly rather than sendRequest, because an answered refusal must become false while
// a lost exchange stays an error.
Result<bool> sendMessage(const Properties& properties, std::string_view document) {
  const auto answer = post(properties, "text/xml; charset=utf-8", document);
  if (!answer) return fail(answer.error());
  return answer->status == kHttpOk;
}

Result<> recordStatus(const TmsStatusResponse& status, TmsUpdateProperty& updateState) {
  // Without a terminal state this is no status answer, and its silence on the rest must not clear pending flags.
  TmsUpdateProperty updated = updateState;
  const auto terminal = updated.setTerminalState(status.terminalState);
  const auto application = updated.setApplicationState(status.applicationState);
  // Nothing is stored in this case, since the setters worked on the copy. With "1|1" as terminal
  // state and "0" as application state, the terminal's error goes back; if both are refused, the
  // application's error does.
  if (!terminal) return application ? terminal : application;

  updated.setConfigRequiredUtc(status.configRequiredUtc);
  // A refused application state still lets the terminal state and the pending configuration flag
  // be saved, but the time of the last success does not move. The refusal is returned after the
  // save, unless the save fails with an error of its own.
  if (application) updated.setStatusUpdateComplete();
  updateState = updated;
  return updateState.save().and_then([&] { return application; });
}

}  // namespace

Result<ServerTime> TmsManager::performStatusUpdate(const Properties& properties, TmsUpdateProperty& updateState) const {
  updateState.setStatusUpdateAttempted();
  // If the attempt cannot be stored, nothing is sent. isStatusUpdateCritical counts from this
  // time, so it has to be recorded before the exchange can fail.
  if (auto saved = updateState.save(); !saved) return fail(saved.error());
  const auto status =
      sendRequest(properties, request(properties).status()).and_then(TmsStatusResponse::readResponseXml);
  if (!status) return fail(status.error());
  return recordStatus(*status, updateState).map([&] { return status->utc; });
}

Result<ServerTime> TmsManager::performConfigUpdate(Properties& properties, TmsUpdateProperty& updateState,
                                                   bool fullUpdate) const {
  // The request is built from both copies before the answer changes them. A failed exchange
  // returns on the next line with both untouched.
  const auto answer = sendRequest(properties, request(properties).config(updateState, fullUpdate));
  if (!answer) return fail(answer.error());
  return TmsConfigResponse::readResponseXml(*answer, properties, updateState);
}

Result<IpsekKeyPackage> TmsManager::performRkiRequest(const Properties& properties, const NamedFiles& files) const {
  return sendRequest(properties, request(properties).ipsek(files)).and_then(TmsIpsekResponse::readResponseXml);
}

Result<IpsekKeyPackage> TmsManager::performLegacyRkiRequest(const Properties& properties,
                                                            const NamedFiles& files) const {
  auto package = sendRequest(properties, request(properties).isek(files)).and_then(TmsIpsekResponse::readResponseXml);
  // The answer is read like that of performRkiRequest, but any references in it are dropped, so
  // the caller gets key files without guids.
  if (package) package->guids.clear();
  return package;
}

Result<> TmsManager::performRkiConfirmation(const Properties& properties, const KeyOutcomes& outcomes,
                                            const IpsekKeyPackage& keyPackage) const {
  return sendIgnoringAnswer(properties, request(properties).ipsekConfirm(outcomes, keyPackage));
}

Result<> TmsManager::performLogUpload(const Properties& properties, const TmsLogEntries& entries) const {
  return sendIgnoringAnswer(properties, request(properties).logUpload(entries));
}

Result<bool> TmsUpdate::sendSmsData(const SmsMessage& message, OptionalTextView applicationIdentifier) {
  // The caller passes no properties, so a local object supplies the choice of server. TmsRequest
  // holds a reference to it, so it must stay alive until the document is written.
  const Properties properties;
  return sendMessage(properties, TmsRequest{properties, applicationIdentifier}.sms(message));
}

Result<bool> TmsUpdate::sendEmailData(const EmailMessage& message, OptionalTextView applicationIdentifier) {
  const Properties properties;
  return sendMessage(properties, TmsRequest{properties, applicationIdentifier}.email(message));
}

}  // namespace tessaro::derarevi

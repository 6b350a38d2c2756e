/*
 * Sends the gateway requests that concern a charge, and converts charges between replies, archives
 * and CFTCharge values. Requests that move money or void a charge check the credentials first and,
 * for an existing charge, its token. Cash charges, refunds and captures then share the reply
 * handling of postForCharge, whereas a void judges its own reply. Signature and receipt requests
 * go through sendAndLog, which passes a successful reply on without looking for a refusal in it.
 * Amounts are in major units on this side and in cents on the gateway's.
 */
#include "tessaro/corvaflint/rest/charge.h"

#include "tessaro/core/encoding.h"
#include "tessaro/corvaflint/rest/api_resource.h"
#include "tessaro/corvaflint/rest/charge_request.h"
#include "tessaro/corvaflint/rest/session_manager.h"
#include "tessaro/platform/documents/archive.h"

namespace tessaro::corvaflint {
namespace {

using platform::HttpMethod;

std::string apiKey() { return CFTSessionManager::sharedInstance().apiToken(); }

// Accepts cents as text or as a number: "1250" and 1250 both become 12.50. A missing or unreadable
// amount becomes zero.
Decimal majorUnits(const Value& cents) {
  const auto text = cents.text();
  return (text ? Decimal::parse(*text) : cents.number()).value_or(Decimal()).shifted(-2);
}

// An absent amount becomes null, not zero. Refunds and captures send numbers, while cash charges
// send text through centsAsText.
Value centsAsNumber(const std::optional<Decimal>& amount) {
  return amount ? Value(CFTAPIResource::centsFromDecimal(*amount)) : Value();
}

Value centsAsText(const std::optional<Decimal>& amount) {
  return amount ? Value(CFTAPIResource::centsFromDecimal(*amount).text()) : Value();
}

std::optional<Value::Map> mapOf(const Value& value) { return value.map() ? std::optional(*value.map()) : std::nullopt; }

/// For the requests that change a charge: they also need the credentials.
Result<std::string> checkedEndpoint(std::string_view token, std::string_view action) {
  // Credentials are checked first, so when both are missing the caller hears about them and not
  // about the token.
  if (const auto error = CFTAPIResource::checkForErrors()) return fail(*error);
  const auto endpoint = chargeEndpoint(token, action);
  if (!endpoint) return fail(kNoChargeToken.error());
  return *endpoint;
}

/// For the requests whose reply is only logged and passed on.
void sendAndLog(std::string_view operation, HttpMethod method, const std::optional<std::string>& endpoint,
                const Value& body, ReplyHandler success, FailureHandler failure) {
  // Unlike checkedEndpoint, this tests only the endpoint and does not ask for the credentials
  // itself.
  if (!endpoint) return callIfGiven(failure, kNoChargeToken.error());
  // The lambda keeps `operation` as a view until the reply arrives, long after this call has
  // returned, so callers must pass a literal.
  const auto logReply = [operation](const GatewayReply& reply) {
    if (!reply.json.isNull()) printLog({operation, " - Response: ", reply.json.description()});
  };
  CFTAPIResource::processRequestWithMethod(
      method, *endpoint, body,
      [logReply, success = std::move(success)](const GatewayReply& reply) {
        logReply(reply);
        callIfGiven(success, reply.json);
      },
      [logReply, failure = std::move(failure)](const GatewayReply& reply, const Error& error) {
        logReply(reply);
        callIfGiven(failure, error);
      });
}

}  // namespace

// Judges nothing: an error reply would become a charge of zero. Callers look for a refusal first,
// as readCharge and readAuthorisation do.
CFTCharge CFTCharge::initWithServerResponse(const Value& reply) {
  return {.amount = majorUnits(reply["amount"]),
          .token = reply["token"].text(),
          .referenceID = reply["reference_id"].text(),
          .amountRefunded = majorUnits(reply["amount_refunded"]),
          .created = platform::wallTime(),
          .metadata = mapOf(reply["metadata"])};
}

std::optional<CFTCharge> CFTCharge::initWithCoder(ByteView archive) {
  const Value fields = platform::unarchive(archive).value_or(Value());
  // An unreadable archive has become a null value by now, so it fails the same test as an archive
  // of something other than a map. Within a map, a missing field is no failure: it stays absent,
  // or false for the two flags.
  if (fields.map() == nullptr) return std::nullopt;
  CFTCharge charge{.amount = fields["amount"].number(),
                   .token = fields["token"].text(),
                   .referenceID = fields["referenceID"].text(),
                   .isRefunded = fields["isRefunded"].boolean().value_or(false),
                   .isVoided = fields["isVoided"].boolean().value_or(false),
                   .amountRefunded = fields["amountRefunded"].number(),
                   .metadata = mapOf(fields["metadata"])};
  // Set only if a time was stored, so that a charge without one does not come back dated to the
  // epoch.
  if (const auto created = fields["created"].integer()) {
    charge.created = platform::WallTime(std::chrono::milliseconds(*created));
  }
  return charge;
}

// The keys must match those that initWithCoder reads. They are not the gateway's ("referenceID"
// here, "reference_id" there), and amounts stay in major units, so a reply and an archive cannot
// be read by each other's method. `created` goes out as a tick count and is read back as
// milliseconds.
Bytes CFTCharge::encodeWithCoder() const {
  return platform::archive(Value::Map{{"amount", valueOrNull(amount)},
                                      {"token", valueOrNull(token)},
                                      {"referenceID", valueOrNull(referenceID)},
                                      {"isRefunded", isRefunded},
                                      {"isVoided", isVoided},
                                      {"amountRefunded", valueOrNull(amountRefunded)},
                                      {"created", created ? Value(created->time_since_epoch().count()) : Value()},
                                      {"metadata", valueOrNull(metadata)}});
}

CFTCharge CFTCharge::copyWithZone() const {
  CFTCharge copy = *this;
  copy.identification.reset();
  return copy;
}

void CFTCharge::cashChargeWithParameters(const Value& parameters, ChargeHandler success, FailureHandler failure) {
  constexpr std::string_view kName = "+[CFTCharge cashChargeWithParameters:success:failure:]";
  printLog({kName});
  if (const auto error = CFTAPIResource::checkForErrors()) return callIfGiven(failure, *error);
  Value body = chargeBody(parameters);
  // chargeBody leaves these two to its caller. Each is read as a number in major units and sent as
  // text in cents, 12.50 as "1250"; one that is missing goes out as null.
  for (const std::string_view key : {"amount", "service_fee"}) body.set(key, centsAsText(parameters[key].number()));
  body.set("fallback", false);
  body.set("transaction_method", "cash");
  // With this kind a refusal in the reply always means failure, even next to a token. Refunds and
  // captures are judged more mildly.
  postForCharge(kName, "charges", body, ChargeKind::charge, passingChargeTo(std::move(success)), std::move(failure));
}

// A missing amount is sent as null and not filled in here. ChargeKind::other lets a reply with
// both a token and a message count as success, unless its status is 400 or more.
void CFTCharge::refundChargeWithToken(std::string_view token, const std::optional<Decimal>& amount,
                                      const std::optional<std::string>& callbackURL, ChargeHandler success,
                                      FailureHandler failure) {
  constexpr std::string_view kName = "+[CFTCharge refundChargeWithToken:andAmount:callbackURL:success:failure:]";
  printLog({kName});
  const auto endpoint = checkedEndpoint(token, "refund");
  if (!endpoint) return callIfGiven(failure, endpoint.error());
  const Value::Map body{
      {"amount", centsAsNumber(amount)}, {"key", apiKey()}, {"callback_url", valueOrNull(callbackURL)}};
  postForCharge(kName, *endpoint, body, ChargeKind::other, passingChargeTo(std::move(success)), std::move(failure));
}

// Follows the same path as a refund, but has no callback URL to send.
void CFTCharge::captureChargeWithToken(std::string_view token, const std::optional<Decimal>& amount,
                                       ChargeHandler success, FailureHandler failure) {
  constexpr std::string_view kName = "+[CFTCharge captureChargeWithToken:andAmount:success:failure:]";
  printLog({kName});
  const auto endpoint = checkedEndpoint(token, "capture");
  if (!endpoint) return callIfGiven(failure, endpoint.error());
  const Value::Map body{{"amount", centsAsNumber(amount)}, {"key", apiKey()}};
  postForCharge(kName, *endpoint, body, ChargeKind::other, passingChargeTo(std::move(success)), std::move(failure));
}

// A success status is not enough: the reply must also say that "voided" is true. Otherwise the
// failure is kNotVoided, carrying the gateway's own description if refusalIn finds one.
void CFTCharge::voidChargeWithToken(std::string_view token, const std::optional<std::string>& callbackURL,
                                    SuccessHandler success, FailureHandler failure) {
  printLog({"+[CFTCharge voidChargeWithToken:callbackURL:success:failure:]"});
  const auto endpoint = checkedEndpoint(token, "void");
  if (!endpoint) return callIfGiven(failure, endpoint.error());
  // `failure` is copied into the first handler and not moved, because passingErrorTo below needs
  // it as well.
  CFTAPIResource::processRequestWithMethod(
      HttpMethod::post, *endpoint, Value::Map{{"key", apiKey()}, {"callback_url", valueOrNull(callbackURL)}},
      [success = std::move(success), failure](const GatewayReply& reply) {
        if (reply.json["voided"].boolean() == true) return callIfGiven(success);
        const auto refusal = refusalIn(reply.json);
        callIfGiven(failure, refusal ? kNotVoided.saying(refusal->description) : kNotVoided.error());
      },
      passingErrorTo(failure));
}

// The signature bytes travel as base64 text inside the body. The wrapper drops the reply, since
// this success handler takes no argument.
void CFTCharge::attachSignatureWithToken(std::string_view token, ByteView signatureData, SuccessHandler success,
                                         FailureHandler failure) {
  sendAndLog(
      "+[CFTCharge attachSignatureWithToken:signatureData:success:failure:]", HttpMethod::put,
      chargeEndpoint(token, "update_signature"),
      Value::Map{{"key", apiKey()}, {"signature_data", toBase64(signatureData)}},
      [success = std::move(success)](const Value&) { callIfGiven(success); }, std::move(failure));
}

// This request has no body, so the key goes into the query. Percent-encoding keeps characters such
// as & or + in it from being read as query syntax.
void CFTCharge::receiptDataWithToken(std::string_view token, ReplyHandler success, FailureHandler failure) {
  sendAndLog("+[CFTCharge receiptDataWithToken:success:failure:]", HttpMethod::get,
             chargeEndpoint(token, "receipt?key=" + percentEncode(apiKey())), {}, std::move(success),
             std::move(failure));
}

void CFTCharge::refundChargeWithToken(std::string_view token, const std::optional<Decimal>& amount,
                                      ChargeHandler success, FailureHandler failure) {
  logDeprecation("+[CFTCharge refundChargeWithToken:andAmount:success:failure:]",
                 "refundChargeWithToken:andAmount:callbackURL:success:failure:");
  // The extra nullopt selects the overload with a callback URL; without it this function would
  // call itself without end.
  refundChargeWithToken(token, amount, std::nullopt, std::move(success), std::move(failure));
}

// CFTEMVTransaction::voidTransactionWithSuccess still calls this form, so each void from there
// logs the deprecation, and removing it means changing that call too.
void CFTCharge::voidChargeWithWithToken(std::string_view token, SuccessHandler success, FailureHandler failure) {
  logDeprecation("+[CFTCharge voidChargeWithWithToken:success:failure:]",
                 "voidChargeWithToken:callbackURL:success:failure:");
  voidChargeWithToken(token, std::nullopt, std::move(success), std::move(failure));
}

}  // namespace tessaro::corvaflint

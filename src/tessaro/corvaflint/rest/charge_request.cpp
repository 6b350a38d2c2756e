/*
 * Builds the request members that card and cash charges share, posts requests that yield a charge,
 * and decides whether a reply really stands for one. postForCharge sends the body and hands a
 * successful reply to readCharge, whose verdict depends on the ChargeKind and leads to either the
 * success or the failure handler.
 */
#include "tessaro/corvaflint/rest/charge_request.h"

#include "tessaro/corvaflint/rest/api_resource.h"
#include "tessaro/corvaflint/rest/session_manager.h"

namespace tessaro::corvaflint {
namespace {

constexpr std::int64_t kFirstErrorStatus = 400;

// A token with status 200, or with no status at all, counts as success; a token with status 402
// does not.
bool showsSuccess(const Value& reply) {
  const auto status = reply["status"].number();
  return reply["token"].text() && (!status || *status < Decimal(kFirstErrorStatus));
}

}  // namespace

Value chargeBody(const Value& parameters) {
  const auto& session = CFTSessionManager::sharedInstance();
  Value body = Value::Map{{"tlv", nullptr},
                          {"key", session.apiToken()},
                          {"account_token", session.accountToken()},
                          {"sub_merchant_id", parameters["merchant_id"]},
                          {"encrypted_manual_entry", false}};
  // Copied under their own names, unlike "merchant_id", which is sent as "sub_merchant_id".
  for (const std::string_view key : {"callback_url", "description", "currency", "customer_id", "metadata"}) {
    body.set(key, parameters[key]);
  }
  return body;
}

Result<CFTCharge> readCharge(const Value& reply, ChargeKind kind) {
  if (reply.map() == nullptr) return fail(kBadResponse.error());
  const auto refusal = refusalIn(reply);
  // A reply with a token, a message and status 200 is a charge after a refund, but a failure after
  // a new charge.
  if (refusal && (kind == ChargeKind::charge || !showsSuccess(reply))) return fail(*refusal);
  return CFTCharge::initWithServerResponse(reply);
}

void postForCharge(std::string_view operation, std::string_view endpoint, const Value& body, ChargeKind kind,
                   ChargeReplyHandler success, FailureHandler failure) {
  const auto logReply = [operation, kind](const GatewayReply& reply) {
    if (kind == ChargeKind::charge) printLog({operation, reply.json.description()});
  };
  CFTAPIResource::processRequestWithMethod(
      platform::HttpMethod::post, endpoint, body,
      [=, success = std::move(success)](const GatewayReply& reply) {
        logReply(reply);
        const auto charge = readCharge(reply.json, kind);
        if (!charge) return callIfGiven(failure, charge.error());
        // Called without a test, so `success` must hold a function. passingChargeTo supplies one
        // even around an empty handler.
        success(*charge, reply.json);
      },
      [=](const GatewayReply& reply, const Error& error) {
        logReply(reply);
        callIfGiven(failure, error);
      });
}

ChargeReplyHandler passingChargeTo(ChargeHandler success) {
  return [success = std::move(success)](const CFTCharge& charge, const Value&) { callIfGiven(success, charge); };
}

}  // namespace tessaro::corvaflint

/*
 * Answers the gateway's HTTP requests from a state that requests and setters share under one lock.
 * A request passes through handle, which holds the lock while State::answer checks credentials and
 * picks the reply by path; the charge methods then add to the ledger or change an entry in it. The
 * reply gets its date and delay last. Callers read the ledger as a copy.
 */
#include "sim/corvaflint/gateway.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/platform/device/user_defaults.h"
#include "tessaro/platform/documents/json.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::sim {
namespace {

using ChargeState = CorvaFlintCharge::State;

constexpr auto kAnswerTime = 200ms;

HttpsReply json(const Value& body, int status = 200) {
  return {.status = status, .body = platform::toJson(body), .headers = {{"Content-Type", "application/json"}}};
}

HttpsReply refusal(int status, std::string_view message) {
  // The status stands in the body as well as in the HTTP reply.
  return json(Value::Map{{"status", status}, {"message", message}}, status);
}

// A body that is not JSON becomes an empty value. Such a request is then refused for its missing
// key.
Value bodyOf(const HttpsRequest& request) { return platform::parseJson(request.body).value_or(Value()); }

// The metadata come from the body that made the charge, so later requests do not change them. The
// amount is the current one, which a capture may have lowered.
Value describe(const CorvaFlintCharge& charge) {
  return Value::Map{{"token", charge.token},
                    {"reference_id", charge.reference},
                    {"amount", charge.cents},
                    {"amount_refunded", charge.refundedCents},
                    {"voided", charge.state == ChargeState::voided},
                    {"metadata", charge.request["metadata"]}};
}

Value forCard(std::string_view tlv) { return Value::Map{{"response_tlv", tlv}}; }

}  // namespace

// The handler keeps a pointer to this object, which must therefore stay where it is. The state is
// declared before the server, so it exists before the first request and outlives the server.
CorvaFlintGateway::CorvaFlintGateway() : https_([this](const HttpsRequest& request) { return handle(request); }) {}

void CorvaFlintGateway::install() const { (void)platform::UserDefaults::set("ROOT_API_URL", https_.url("/")); }

// The slash makes the name match a whole path segment: "void" matches "/charges/ch_1/void" but not
// a path that ends in "/avoid".
RequestFilter CorvaFlintGateway::action(std::string name) {
  return [ending = "/" + std::move(name)](const HttpsRequest& request) { return request.path.ends_with(ending); };
}

std::vector<Value> CorvaFlintGateway::bodies(std::string name) const {
  std::vector<Value> result;
  for (const HttpsRequest& request : https_.requests(action(std::move(name)))) result.push_back(bodyOf(request));
  return result;
}

void CorvaFlintGateway::setApprovedReaders(Value readers) {
  state_.with([&](State& state) { state.approvedReaders = std::move(readers); });
}

void CorvaFlintGateway::setDeclining(bool declines) {
  state_.with([&](State& state) { state.declines = declines; });
}

void CorvaFlintGateway::setClockLead(platform::Duration lead) {
  state_.with([&](State& state) { state.clockLead = lead; });
}

void CorvaFlintGateway::setReaderSoftware(Value list) {
  state_.with([&](State& state) { state.readerSoftware = std::move(list); });
}

// The path is both the key in the state and the end of the URL. Adding a name again replaces its
// contents.
std::string CorvaFlintGateway::addFile(const std::string& name, std::string contents) {
  const std::string path = "/files/" + name;
  state_.with([&](State& state) { state.files[path] = std::move(contents); });
  return https_.url(path);
}

// Call it while no request is under way, because the two are cleared one after the other. Tokens
// start again at ch_1.
void CorvaFlintGateway::forgetPastSales() {
  state_.with([](State& state) { state.ledger.clear(); });
  https_.clearRequests();
}

std::vector<CorvaFlintCharge> CorvaFlintGateway::openCharges() const {
  auto charges = ledger();
  std::erase_if(charges, [](const CorvaFlintCharge& charge) { return charge.state == ChargeState::voided; });
  return charges;
}

HttpsReply CorvaFlintGateway::handle(const HttpsRequest& request) {
  return state_.with([&](State& state) {
    HttpsReply reply = state.answer(request);
    const auto lead = std::chrono::duration_cast<std::chrono::milliseconds>(state.clockLead);
    // Set after the answer is made, so that refusals and error pages carry the shifted date too.
    reply.headers.set("date", platform::formatHttpDate(platform::wallTime() + lead));
    reply.delay = kAnswerTime;
    return reply;
  });
}

// The order of the checks matters. The first three paths need no credentials, account info and
// changes to a charge need the API key, and the paths after them need the account token too.
HttpsReply CorvaFlintGateway::State::answer(const HttpsRequest& request) {
  const std::string& path = request.path;
  if (path == "/super_secret_health_check.json") return json(Value::Map{});
  if (path == "/device/5/configuration") return json(readerSoftware);
  if (path.starts_with("/files/")) return files.contains(path) ? HttpsReply{.body = files.at(path)} : errorPage(404);

  const Value body = bodyOf(request);
  // GET requests carry the key in the query, others in the JSON body.
  const auto key = request.method == "GET" ? request.queryValue("key") : body["key"].text();
  if (key != kApiKey) return refusal(401, "Invalid API key");
  if (path == fmt::format("/merchant_account/{}/info", kAccountToken)) {
    return json(Value::Map{{"emv_approved_readers", approvedReaders}});
  }
  // The leading slash yields an empty first segment, so "/charges/ch_1/refund" has four. Plain
  // "/charges" has two and goes on to the checks below.
  if (const auto segments = split(path, "/"); segments.size() == 4 && segments[1] == "charges") {
    return changeCharge(segments[2], segments[3], body);
  }

  if (body["account_token"].text() != kAccountToken) return refusal(401, "Invalid account");
  if (path == "/charges") return addCharge(body, ChargeState::charged);
  if (path == "/authorize") return addCharge(body, ChargeState::authorised);
  if (path == "/cards/tokenize") return json(Value::Map{{"token", "card_1"}});
  if (path == "/cards/vault") return json(Value::Map{{"vault", "vault_1"}});
  return refusal(404, "Not found");
}

HttpsReply CorvaFlintGateway::State::addCharge(const Value& body, ChargeState state) {
  const auto cents = parseInteger(body["amount"].text().value_or(""));
  // Comes before the decline, so a missing, unreadable, zero or negative amount gets 422 even
  // while the gateway declines.
  if (!cents || *cents <= 0) return refusal(422, "Invalid amount");
  const bool isChip = body["card"]["dip_data"].text() || body["card"]["tap_data"].text();
  // A chip or contactless card needs an answer of its own, so this decline carries TLV where the
  // next one has a message.
  if (declines && isChip) return json(Value::Map{{"status", 402}, {"options", forCard(kDeclineTlv)}}, 402);
  if (declines) return refusal(402, "Card declined");

  // Entries are not removed one by one, even when voided, so the size gives a number that is
  // unique until the ledger is cleared.
  const std::size_t number = ledger.size() + 1;
  ledger.push_back({.token = fmt::format("ch_{}", number),
                    .reference = fmt::format("ref_{}", number),
                    .cents = *cents,
                    .state = state,
                    .request = body});
  Value reply = describe(ledger.back());
  Value card = Value::Map{{"card_type", "visa"}};
  // A missing flag is not equal to true, so the vault token is added only on request.
  if (body["vault_card"].boolean() == true) card.set("vault", "vault_1");
  reply.set("card", card);
  if (isChip) reply.set("options", forCard(kApprovalTlv));
  return json(reply);
}

HttpsReply CorvaFlintGateway::State::changeCharge(const std::string& token, std::string_view action,
                                                  const Value& body) {
  // Points into the ledger itself, so the changes below last. The caller holds the lock.
  const auto charge = std::ranges::find(ledger, token, &CorvaFlintCharge::token);
  if (charge == ledger.end()) return refusal(404, "Charge not found");
  // Answered before the check for voided charges, so these two work on them as well. Nothing is
  // recorded.
  if (action == "receipt" || action == "update_signature") return json(describe(*charge));
  if (charge->state == ChargeState::voided) return refusal(409, "Charge is voided");

  // Without an amount the charge's full amount counts, not what is left of it. After a refund of
  // 300 from 1000, a refund without an amount asks for 1000 more and gets 422.
  const std::int64_t cents = body["amount"].integer().value_or(charge->cents);
  if (action == "confirmation") {
    charge->isConfirmed = true;
  } else if (action == "void") {
    charge->state = ChargeState::voided;
  } else if (action == "refund" && charge->refundedCents + cents <= charge->cents) {
    charge->refundedCents += cents;
  } else if (action == "capture" && charge->state == ChargeState::authorised && cents <= charge->cents) {
    // A capture may take less than was authorised: 800 of 1000 leaves a charge of 800. The new
    // state rules out a second capture.
    charge->cents = cents;
    charge->state = ChargeState::charged;
  } else {
    // Reached by unknown actions as well as by refunds or captures whose conditions do not hold.
    return refusal(422, "Not possible for this charge");
  }
  return json(describe(*charge));
}

}  // namespace tessaro::sim

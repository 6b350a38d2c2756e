/*
 * Serves the gateway configuration, takes signed reports and answers follow-ups to known
 * transactions. Each request enters through `handle`, which checks the token and then picks a
 * route. `store` keeps a report and, if its signature holds, makes its reference and amount known;
 * `carryOut` looks that reference up, so a follow-up succeeds only after such a report or a call
 * of `addTransaction`. The records sit behind one guard, because tests read and reset them while
 * the server answers.
 */
#include "sim/services/maker_server.h"

#include <fmt/core.h>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/crypto/digest.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/documents/json.h"
#include "tessaro/platform/time/date.h"
#include "tessaro/services/global.h"

namespace tessaro::sim {
namespace {

constexpr std::string_view kTransactions = "/v2/transactions/";
/// The references of refunds count up from here.
constexpr std::size_t kFirstRefundReference = 900001;

HttpsReply jsonReply(int status, std::string key, Value contents) {
  return {.status = status,
          .body = platform::toJson(Value::Map{{std::move(key), std::move(contents)}}),
          .headers = {{"Content-Type", "application/json"}}};
}

HttpsReply success(Value data) { return jsonReply(200, "data", std::move(data)); }

HttpsReply failure(int status, std::string_view message) {
  return jsonReply(status, "error", Value::Map{{"message", message}});
}

/// Reports give an amount either with a point or in hundredths.
std::string decimalAmountOf(const Value& report) {
  const std::string text = report["AuthorizedAmount"].text().value_or("");
  const Decimal amount = Decimal::parse(text).value_or(Decimal{});
  // "1234" has no point and becomes "12.34", while "12.34" stays as it is. A missing or unreadable
  // amount becomes "0.00".
  return amount.shifted(contains(text, ".") ? 0 : -2).fixedText(2);
}

std::optional<FollowUp> readFollowUp(const HttpsRequest& request) {
  if (!request.path.starts_with(kTransactions)) return std::nullopt;
  // "/v2/transactions/R1/refund" leaves "R1" and "refund". Decoding comes after the split, so an
  // escaped slash within a reference does not make a third segment.
  const auto segments = split(request.path.substr(kTransactions.size()), "/");
  if (segments.size() != 2) return std::nullopt;

  const std::string& kind = segments[1];
  // A capture is recognised only as a GET, a refund or void only with another method.
  const bool isKnown = request.method == "GET" ? kind == "capture" : kind == "refund" || kind == "void";
  const auto reference = percentDecode(segments[0]);
  if (!isKnown || !reference) return std::nullopt;
  return FollowUp{kind, *reference, request.formValue("amount")};
}

}  // namespace

// `https_` is the last member, so the token, keys and records exist before a request can reach
// `handle`, and outlive the server on destruction.
MakerServer::MakerServer(std::string token)
    : token_(std::move(token)), https_([this](const HttpsRequest& request) { return handle(request); }) {}

void MakerServer::install() const {
  const auto written = platform::writeFile(platform::resourceFolder() / "public.pem", asBytes(keys_.publicPem()));
  // Thrown before the default server is changed, so a failed write leaves the library's settings
  // alone.
  if (!written) throw Exception{"SimulatorFailure", written.error().description};
  Global::sharedGlobal().serverSettings.with([this](ServerSettings& settings) { settings.defaultServer = url(); });
}

void MakerServer::setConfiguration(Value data) {
  records_.with([&](Records& records) { records.configuration = std::move(data); });
}

std::vector<StoredReport> MakerServer::reports() const {
  return records_.with([](const Records& records) { return records.reports; });
}

void MakerServer::forgetReports() {
  // The configuration stays. Clearing the follow-ups also restarts the numbering in `carryOut`.
  records_.with([](Records& records) {
    records.reports.clear();
    records.amounts.clear();
    records.followUps.clear();
  });
  https_.clearRequests();
}

void MakerServer::addTransaction(std::string_view reference, std::string_view amount) {
  records_.with([&](Records& records) { records.amounts[std::string(reference)] = amount; });
}

std::vector<FollowUp> MakerServer::followUps() const {
  return records_.with([](const Records& records) { return records.followUps; });
}

HttpsReply MakerServer::handle(const HttpsRequest& request) {
  // Checked before the routing, so even an unknown path gets 401 rather than 404 without the
  // token.
  if (request.headers.find("X-Authorization") != token_) return failure(401, "Unauthorized");
  if (request.method == "GET" && request.path == "/v2/gateways") {
    return success(records_.with([](const Records& records) { return records.configuration; }));
  }
  if (request.method == "POST" && request.path == "/v2/transactions/store") return store(request);
  if (auto followUp = readFollowUp(request)) return carryOut(std::move(*followUp));
  return failure(404, "Not found");
}

HttpsReply MakerServer::store(const HttpsRequest& request) {
  StoredReport report{request.formValue("gateway").value_or(""), request.formValue("data").value_or("")};
  report.data = platform::parseJson(report.json).value_or(Value{});
  const Bytes signature = fromBase64(request.formValue("signature").value_or("")).value_or(Bytes{});
  // What was signed is the digest as 64 lower-case hex characters, not its 32 raw bytes.
  report.verified = keys_.decrypt(signature) == toBytes(toHexLower(platform::crypto::sha256(asBytes(report.json))));

  // Stored before the verdict is acted on, so that `reports` also shows a report with a bad
  // signature.
  records_.with([&](Records& records) { records.reports.push_back(report); });
  if (!report.verified) return failure(400, "Bad signature");
  // `addTransaction` enters the guard itself, hence the call outside the block above. A repeated
  // reference replaces the earlier amount.
  if (const auto reference = report.data["Reference"].text()) addTransaction(*reference, decimalAmountOf(report.data));
  return success(Value::Map{{"stored", true}});
}

HttpsReply MakerServer::carryOut(FollowUp followUp) {
  return records_.with([&](Records& records) {
    const auto original = records.amounts.find(followUp.reference);
    if (original == records.amounts.end()) return failure(404, "Transaction not found");

    // Taken before the push, and shared by all kinds. A refund, a void and a refund get the codes
    // M00001, M00002 and M00003; the refunds get the references 900001 and 900003, and the void
    // keeps its own.
    const std::size_t number = records.followUps.size();
    records.followUps.push_back(followUp);
    const bool isRefund = followUp.kind == "refund";
    const Value details = Value::Map{
        {"authCode", fmt::format("M{:05}", number + 1)},
        {"transactionDate", platform::formatDate(platform::wallTime(), "yyyy-MM-dd HH:mm:ss", platform::Zone::utc)},
        {"refNum", isRefund ? std::to_string(kFirstRefundReference + number) : followUp.reference},
        {"amount", followUp.amount.value_or(original->second)},
    };
    return success(Value::Map{{"status", Value::Map{{"result", "Approved"}}}, {"details", details}});
  });
}

}  // namespace tessaro::sim

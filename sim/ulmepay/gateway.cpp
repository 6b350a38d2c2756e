/*
 * Answers a host's requests from one set of books in memory. The server's handler locks the books,
 * and Books::answer picks the form, SOAP, REST or device branch by the path. Form, SOAP and REST
 * requests carry a digest that is checked before the ledger is touched. Form sales add ledger
 * entries, and later form or SOAP commands find them again through followUp, which also moves
 * their state. The device branch keeps a challenge between requests, so its calls have an order:
 * start a session, authenticate, then fetch the keys.
 */
#include "sim/ulmepay/gateway.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/crypto/digest.h"
#include "tessaro/platform/documents/json.h"
#include "tessaro/platform/documents/xml_reader.h"
#include "tessaro/ulmepay/gateway/settings.h"

namespace tessaro::sim {
namespace {

using Gateway = UlmepayGateway;
using platform::FormFields;

// Reference numbers are this plus the ledger's size, so the first entry gets 700001 and the next
// 700002.
constexpr std::size_t kFirstRefNum = 700001;
constexpr std::string_view kSessionKey = "session-1";

std::string field(const FormFields& fields, std::string_view name) {
  return platform::formValue(fields, name).value_or("");
}

// Upper-case hex. Digests are compared as text, so a host that sends lower case is refused.
std::string md5(std::string_view text) { return toHexUpper(platform::crypto::md5(asBytes(text))); }

HttpsReply formReply(const std::map<std::string, std::string>& fields) {
  return {.body = platform::encodeForm({fields.begin(), fields.end()})};
}

HttpsReply formError(std::string text) {
  return formReply({{"UMstatus", "Error"}, {"UMresult", "E"}, {"UMerrorcode", "00023"}, {"UMerror", std::move(text)}});
}

bool isFollowUp(std::string_view command) {
  return command == "refund" || command == "void:release" || command == "adjust";
}

/// "m/seed/digest/"
bool hasGoodHash(const FormFields& fields) {
  const auto parts = split(field(fields, "UMhash"), "/");
  if (field(fields, "UMkey") != Gateway::kSourceKey || parts.size() != 4 || parts[0] != "m") return false;
  const std::string command = field(fields, "UMcommand");
  // With seed "abc", a sale of 10.00 for invoice 42 is hashed as "cc:sale:PIN:10.00:42:abc", and a
  // refund as "refund:PIN:::abc": the separators stay when the values go.
  const std::string covered = isFollowUp(command) ? ":" : field(fields, "UMamount") + ":" + field(fields, "UMinvoice");
  return parts[2] == md5(fmt::format("{}:{}:{}:{}", command, Gateway::kPin, covered, parts[1]));
}

/// "Basic " and, in Base64, "key:s/seed/digest"
bool hasGoodAuthorization(const HttpsRequest& request) {
  const auto words = split(request.headers.find("Authorization").value_or(""), " ");
  if (words.size() != 2 || words[0] != "Basic") return false;
  const auto parts = split(toText(fromBase64(words[1]).value_or(Bytes{})), "/");
  if (parts.size() != 3 || parts[0] != fmt::format("{}:s", Gateway::kSourceKey)) return false;
  const std::string signedText = fmt::format("{}:{}:{}", Gateway::kSourceKey, Gateway::kPin, parts[1]);
  // Lower-case hex here, unlike the MD5 digests.
  return parts[2] == toHexLower(platform::crypto::sha1(asBytes(signedText)));
}

/// The command of a SOAP request, and the text of each element by its name.
struct SoapRequest : platform::XmlHandler {
  void startElement(std::string_view name, const platform::XmlAttributes&) override {
    if (name.starts_with("ns1:")) command = name.substr(4);
    current = name;
  }
  void characters(std::string_view text) override { texts[current] += text; }

  // Seed and digest are looked up with [], so a missing element counts as empty text. The key,
  // seed and PIN are hashed with nothing between them.
  bool hasGoodToken() {
    return texts["SourceKey"] == Gateway::kSourceKey &&
           texts["HashValue"] == md5(fmt::format("{}{}{}", Gateway::kSourceKey, texts["Seed"], Gateway::kPin));
  }

  std::string command;
  std::string current;
  std::map<std::string, std::string> texts;
};

HttpsReply soapEnvelope(int status, std::string_view content) {
  return {.status = status,
          .body = fmt::format(
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
              " xmlns:ns1=\"urn:ulmepay\">\n <SOAP-ENV:Body>\n  {}\n </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n",
              content)};
}

HttpsReply soapReturn(std::string_view command, std::string_view value) {
  return soapEnvelope(
      200, fmt::format("<ns1:{0}Response>\n   <{0}Return>{1}</{0}Return>\n  </ns1:{0}Response>", command, value));
}

HttpsReply soapFault(std::string_view text) {
  return soapEnvelope(500, fmt::format("<SOAP-ENV:Fault><faultstring>{}</faultstring></SOAP-ENV:Fault>", text));
}

HttpsReply jsonReply(int status, const Value& value) { return {.status = status, .body = platform::toJson(value)}; }

}  // namespace

// The books are declared before the server, so they exist before a request can arrive and outlive
// the server on destruction. The handler holds their lock for a whole answer, so requests are
// answered one at a time.
Gateway::UlmepayGateway()
    : server_([this](const HttpsRequest& request) {
        return books_.with([&](Books& books) { return books.answer(request); });
      }) {
  setCapabilities(Value::Map{{"emv", Value::Map{{"contactless", "1"}, {"debit", "1"}, {"quickchip", "0"}}}});
}

// The settings are shared by the whole process, so the last gateway to call this gets the traffic.
// One entry takes the bare host and port in place of a URL.
void Gateway::becomeEveryHost() const {
  const std::string url = server_.url();
  ulmepay::TenderStationMiddlewareSettings::getInstance().with([&](auto& settings) {
    settings.hosts = {url, url, url, url, {url, url, url}, url, server_.hostAndPort()};
    settings.deviceApiHandshake = kHandshakeText;
  });
}

RequestFilter Gateway::commandIs(std::string command) {
  return
      [command = std::move(command)](const HttpsRequest& request) { return request.formValue("UMcommand") == command; };
}

void Gateway::answerNextSale(Verdict verdict) {
  books_.with([&](Books& books) { books.verdicts.push_back(std::move(verdict)); });
}

void Gateway::setCapabilities(Value capabilities) {
  books_.with([&](Books& books) { books.capabilities = std::move(capabilities); });
}

void Gateway::addDownload(std::string name, Bytes contents) {
  books_.with([&](Books& books) { books.downloads[std::move(name)] = std::move(contents); });
}

void Gateway::setReceipt(std::string text) {
  books_.with([&](Books& books) { books.receipt = std::move(text); });
}

// Verdicts, downloads and the receipt stay. Reference numbers start again from the first, so one
// kept from before may name a new entry.
void Gateway::forgetPastSales() {
  books_.with([](Books& books) { books.ledger.clear(); });
  server_.clearRequests();
}

std::vector<Gateway::Entry> Gateway::ledger() const {
  return books_.with([](const Books& books) { return books.ledger; });
}

std::vector<std::string> Gateway::openApprovals() const {
  std::vector<std::string> refNums;
  for (const Entry& entry : ledger()) {
    if (entry.state == State::approved) refNums.push_back(entry.refNum);
  }
  return refNums;
}

HttpsReply Gateway::Books::answer(const HttpsRequest& request) {
  if (request.path == "/ping") return {.body = "UP"};
  if (request.path == "/gate") return form(platform::decodeForm(request.body));
  if (request.path == "/soap/gate/38FF8BFF") return soap(request);
  if (request.path.starts_with("/api/")) return rest(request);
  if (request.path.starts_with("/interface/deviceapi/")) return deviceApi(request);
  return errorPage(404);
}

HttpsReply Gateway::Books::form(const FormFields& fields) {
  if (!hasGoodHash(fields)) return formError("Transaction authentication failed");
  const std::string command = field(fields, "UMcommand");
  if (command == "cc:sale" || command == "cc:authonly" || command == "cc:decline") return sale(command, fields);

  // Any other command lands here, so an unknown one is answered as approved if its reference
  // number exists.
  const Entry* entry = followUp(command, field(fields, "UMrefNum"));
  if (entry == nullptr) return formError("Unable to locate original transaction");
  return formReply({{"UMstatus", "Approved"}, {"UMresult", "A"}, {"UMrefNum", entry->refNum}});
}

HttpsReply Gateway::Books::sale(const std::string& command, const FormFields& fields) {
  Verdict verdict;
  // A decline report leaves the waiting verdicts for the sales that follow.
  if (command == "cc:decline") {
    verdict = decline();
  } else if (!verdicts.empty()) {
    verdict = std::move(verdicts.front());
    verdicts.pop_front();
  }
  const Entry& entry = ledger.emplace_back(Entry{.refNum = std::to_string(kFirstRefNum + ledger.size()),
                                                 .command = command,
                                                 .amount = field(fields, "UMamount"),
                                                 .state = verdict.approves ? State::approved : State::declined,
                                                 .fields = fields});
  // The verdict's fields go in first because emplace and insert keep a key that is already there.
  // A verdict with UMauthAmount 5.00 for a sale of 10.00 thus answers 5.00, while the ledger keeps
  // 10.00.
  auto reply = std::move(verdict.fields);
  reply.emplace("UMrefNum", entry.refNum);
  if (verdict.approves) {
    // The authorisation code is the reference number with a 0 for its first digit: 700012 gives
    // 000012.
    reply.insert({{"UMstatus", "Approved"},
                  {"UMresult", "A"},
                  {"UMauthCode", "0" + entry.refNum.substr(1)},
                  {"UMauthAmount", entry.amount},
                  {"UMbatch", "1"}});
  } else {
    reply.insert(
        {{"UMstatus", "Declined"}, {"UMresult", "D"}, {"UMerror", "Card Declined (05)"}, {"UMerrorcode", "10127"}});
  }
  if (!field(fields, "UMiccdata").empty()) reply.emplace("UMiccdata", verdict.iccData);
  return formReply(reply);
}

/// Null if there is no such entry, or if the command would take back money that is not being held.
Gateway::Entry* Gateway::Books::followUp(const std::string& command, std::string_view refNum) {
  const auto entry = std::find_if(ledger.begin(), ledger.end(), [&](const Entry& e) { return e.refNum == refNum; });
  if (entry == ledger.end()) return nullptr;
  // Noted before the state is checked, so a refused attempt is listed too.
  entry->followUps.push_back(command);
  if (command == "refund" || command == "void:release" || command == "voidTransaction") {
    // Refund and release both need an approved entry and end that state, so a second one gets
    // null.
    if (entry->state != State::approved) return nullptr;
    entry->state = command == "refund" ? State::refunded : State::released;
  }
  // Points into the ledger's vector, so it is good only until an entry is added or the ledger is
  // cleared.
  return &*entry;
}

HttpsReply Gateway::Books::soap(const HttpsRequest& request) {
  SoapRequest call;
  if (request.headers.find("SoapAction") != "urn:ueSoapServerAction" || !platform::parseXmlText(request.body, call)) {
    return soapFault("Bad request");
  }
  if (!call.hasGoodToken()) return soapFault("Specified source key not found");
  // This names no earlier sale, so it has to be answered before the lookup, which would fail.
  if (call.command == "addCustomer") return soapReturn(call.command, "5001");

  const Entry* entry = followUp(call.command, call.texts["RefNum"]);
  if (entry == nullptr) return soapFault("Unable to locate transaction");
  // The lookup comes first here too, so a receipt needs a known reference number and is listed
  // among its follow-ups. Base64 keeps the receipt's markup out of the XML.
  if (call.command == "renderReceiptByName") return soapReturn(call.command, toBase64(asBytes(receipt)));
  return soapReturn(call.command, fmt::format("<RefNum>{}</RefNum><Status>Approved</Status>", entry->refNum));
}

HttpsReply Gateway::Books::rest(const HttpsRequest& request) const {
  if (!hasGoodAuthorization(request)) return jsonReply(401, Value::Map{{"error", "API authentication failed"}});
  if (request.path == "/api/v2/merchant_capabilities") return jsonReply(200, capabilities);
  if (request.path.starts_with("/api/8VO0XWA0/certifications")) {
    return jsonReply(
        200, Value::Map{{"certkey", "cert-1"}, {"received", platform::parseJson(request.body).value_or(Value{})}});
  }
  // "/api/v2/downloads/hash/name"
  const auto segments = split(request.path, "/");
  // The leading slash gives an empty first segment, so the name is the sixth. The hash, in
  // segments[4], is not compared.
  if (segments.size() == 6 && segments[3] == "downloads") {
    const auto file = downloads.find(percentDecode(segments[5]).value_or(""));
    if (file != downloads.end()) return {.body = toText(file->second)};
  }
  return errorPage(404);
}

HttpsReply Gateway::Books::deviceApi(const HttpsRequest& request) {
  if (request.path.ends_with("/startsession")) {
    challenge = "first";
    return {.body = fmt::format("response=A&sessionkey={}&challenge={}", kSessionKey, challenge)};
  }
  // The handshake covers the latest challenge, so one computed for the first challenge fails once
  // authentication has set the second.
  if (request.formValue("sessionkey") != kSessionKey ||
      request.formValue("handshake") != md5(fmt::format("{}{}{}", kSessionKey, challenge, kHandshakeText))) {
    return {.body = "response=E&message=Invalid+handshake"};
  }
  if (request.path.ends_with("/authenticate")) {
    // A wrong password leaves the challenge as it was, so the host can try again in the same
    // session.
    if (request.formValue("username") != kUser || request.formValue("password") != kPassword) {
      return {.body = "response=E&message=Invalid+username+or+password"};
    }
    challenge = "second";
    return {.body = "response=A&challenge=" + challenge};
  }
  // Any other path under the prefix hands out the keys, provided that authentication came before.
  if (challenge != "second") return {.body = "response=E&message=Not+signed+in"};
  return {.body = fmt::format("response=A&softwarekey=software-1&sourcekey={}&sourcepin={}", kSourceKey, kPin)};
}

}  // namespace tessaro::sim

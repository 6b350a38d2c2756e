// The maker's server: it hands out a gateway configuration, checks and stores reports, and takes UlmePay's refunds,
// voids and captures.
//
//     sim::MakerServer maker;
//     maker.install();
//     maker.setConfiguration(Value::Map{{"name", "ulmepay"}, {"sandbox", true}, {"login", "key1"}, {"passkey", "1"}});
//     const auto facade = Tessaro::initwith(maker.token(), maker.url(), application);
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kit/https_server.h"
#include "sim/kit/keys.h"
#include "tessaro/core/guarded.h"
#include "tessaro/core/value.h"

namespace tessaro::sim {

struct StoredReport {
  std::string gateway;
  /// The "data" field after form decoding, and what it holds.
  std::string json;
  Value data;
  /// Whether the signature decrypts to the digest of `json`.
  bool verified = false;
};

/// A refund, void or capture that the server carried out.
struct FollowUp {
  std::string kind;  ///< "refund", "void" or "capture".
  std::string reference;
  /// As sent; only a refund has one.
  std::optional<std::string> amount;

  bool operator==(const FollowUp&) const = default;
};

/// Any thread may use it. A request without the right token gets status 401 and an "error".
class MakerServer {
 public:
  explicit MakerServer(std::string token = "tok1");

  /// Writes this server's "public.pem" to the resource folder, and makes it the library's default server.
  void install() const;

  const std::string& token() const { return token_; }
  std::string url() const { return https_.url(); }
  const RsaKeyPair& keys() const { return keys_; }
  /// For the recorded requests, and for faults.
  HttpsServer& https() { return https_; }

  /// What GET /v2/gateways answers under "data".
  void setConfiguration(Value data);

  std::vector<StoredReport> reports() const;
  /// Forgets the reports, the transactions they made known, and the follow-ups.
  void forgetReports();

  /// Makes a transaction known, with a decimal amount such as "12.34". A verified report does the same for its
  /// "Reference". A follow-up to any other reference gets the error "Transaction not found".
  void addTransaction(std::string_view reference, std::string_view amount);
  std::vector<FollowUp> followUps() const;

 private:
  struct Records {
    Value configuration;
    std::vector<StoredReport> reports;
    std::map<std::string, std::string, std::less<>> amounts;
    std::vector<FollowUp> followUps;
  };

  HttpsReply handle(const HttpsRequest& request);
  HttpsReply store(const HttpsRequest& request);
  HttpsReply carryOut(FollowUp followUp);

  const std::string token_;
  const RsaKeyPair keys_;
  Guarded<Records> records_;
  HttpsServer https_;
};

}  // namespace tessaro::sim

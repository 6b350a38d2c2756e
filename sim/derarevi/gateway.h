// The DeraRevi XML gateway on 127.0.0.1: operation tokens, polling, notifications and a ledger.
//
//     sim::DeraReviGateway gateway;
//     gateway.answerNext({.localResult = "1"}, "Auth");
//     gateway.server().failNext(sim::HttpsFault::cutReply, sim::DeraReviGateway::notifications());
//     client.addServerUrl(gateway.url(), 45'000);
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/kit/https_server.h"
#include "tessaro/core/guarded.h"

namespace tessaro::sim {

/// A request document as the gateway read it.
struct DeraReviRequest {
  std::string xml;  ///< Decoded to UTF-8.
  /// Texts by their path below the root: "TransactionDetails/Amount", and "TransactionDetails/Amount@tip" for an
  /// attribute. Of several elements with one path the last holds.
  std::map<std::string, std::string, std::less<>> fields;
  std::map<std::string, std::string, std::less<>> iccTags;             ///< By `tagid`, as sent.
  std::map<std::string, std::string, std::less<>> extendedProperties;  ///< By `id`.

  /// Empty if it is not there.
  std::string field(std::string_view path) const;
  std::string type() const { return field("TransactionDetails/MessageType"); }
  std::string amount() const { return field("TransactionDetails/Amount"); }
  /// The earlier transaction that the request is about.
  std::string reference() const { return field("TransactionDetails/DeraReviReference"); }
};

/// What the gateway decides. The default is an approval.
struct DeraReviAnswer {
  using Entries = std::vector<std::pair<std::string, std::string>>;

  /// Only "0" and "10" move money.
  std::string localResult = "0";
  Entries errors;  ///< Code and message.
  std::string authCode = "A7K2Q9";
  /// In minor units, if less than was asked for.
  std::optional<std::int64_t> amountApproved;
  /// With a result that moves no money, makes the transaction wait for a voice referral notification.
  std::optional<std::string> referralTelephoneNumber;
  std::optional<std::string> authorisationEntity = "CardIssuer";
  Entries iccTags;  ///< `tagid` and hexadecimal value.
  Entries extendedProperties;
  /// If not zero, the request is booked but left unanswered, and this poll is the first to get the answer.
  int answeredAtPoll = 0;

  bool movesMoney() const { return localResult == "0" || localResult == "10"; }
};

/// A sale or refund in the ledger.
struct DeraReviTransaction {
  enum class State { declined, referred, authorised, confirmed, voided };

  std::string reference;  ///< Also the GUID of the operation that made it.
  std::string type;       ///< Its message type.
  std::string userReference;
  std::string linkedReference;  ///< The sale that a refund names.
  std::int64_t amount = 0;      ///< In minor units.
  State state = State::declined;
  /// Whether the client said that it got the answer.
  bool notified = false;
};

/// Any thread may use it. Faults of the connection are scripted on `server()`.
class DeraReviGateway {
 public:
  // The gateway's own refusals. They come with result "1".
  static constexpr std::string_view kBadRequestCode = "1001";
  static constexpr std::string_view kBadCredentialsCode = "2101";
  static constexpr std::string_view kUnknownReferenceCode = "2200";
  static constexpr std::string_view kAlreadyConfirmedCode = "2201";
  static constexpr std::string_view kAlreadyVoidedCode = "2202";

  // What every answer says about the card.
  static constexpr std::string_view kCardHash = "U2ltdWxhdGVkIGNhcmQgaGFzaC4=";
  static constexpr std::string_view kCardReference = "cafe0000-0000-4000-8000-000000000001";
  static constexpr std::string_view kMaskedPan = "476173******0010";

  // Filters for `server()`.
  static RequestFilter tokenRequests();
  /// The POSTs of requests, or of those of one message type.
  static RequestFilter posts(std::string type = {});
  static RequestFilter polls();
  static RequestFilter notifications();

  DeraReviGateway();

  /// The server URL to give to a client.
  std::string url() const { return server_.url("/generic.cex"); }
  HttpsServer& server() { return server_; }

  /// Until this is called, any terminal is served.
  void requireCredentials(std::string terminalId, std::string transactionKey);
  /// For the next request of that message type, or of any. A refusal of the gateway's own uses the answer up.
  void answerNext(DeraReviAnswer answer, std::string type = {});
  /// Forgets the answers that no request has used up.
  void dropScriptedAnswers();
  /// How long each answer takes. Unlike a delay on `server()`, it does not stand in the way of scripted faults.
  void setLatency(platform::Duration latency) { latency_.set(latency); }
  /// For requests without a scripted answer.
  void setDefaultAnswer(DeraReviAnswer answer);

  /// The requests that were handled, in order.
  std::vector<DeraReviRequest> requests() const;
  std::vector<std::string> requestTypes() const;
  std::vector<DeraReviTransaction> ledger() const;
  /// Confirmed sales less confirmed refunds, in minor units.
  std::int64_t charged() const;
  /// Forgets the requests, the ledger and the answered operations.
  void forgetPastSales();

 private:
  struct Operation {
    std::string guid;
    std::optional<std::string> answerXml;
    int pollsUntilAnswer = 0;
  };

  HttpsReply handle(const HttpsRequest& request);
  HttpsReply issueToken();
  HttpsReply process(const HttpsRequest& request, Operation* operation);
  HttpsReply acknowledge(const HttpsRequest& request, const Operation& operation);

  DeraReviAnswer takeAnswer(std::string_view type);
  /// Books the request, or gives the gateway's reason not to.
  std::optional<std::string_view> book(const DeraReviRequest& request, const DeraReviAnswer& answer,
                                       const std::string& reference);
  DeraReviTransaction* find(std::string_view reference);
  std::string newReference();

  mutable std::mutex mutex_;
  std::optional<std::pair<std::string, std::string>> credentials_;
  std::deque<std::pair<std::string, DeraReviAnswer>> script_;
  DeraReviAnswer defaultAnswer_;
  std::map<std::string, Operation> operations_;  ///< By token.
  std::vector<DeraReviRequest> requests_;
  std::vector<DeraReviTransaction> ledger_;
  int referenceCount_ = 0;
  Guarded<platform::Duration> latency_;
  HttpsServer server_;
};

}  // namespace tessaro::sim

// The UlmePay gateway on the loopback interface: its form, SOAP, REST and device interfaces, and a ledger.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kit/https_server.h"
#include "tessaro/core/guarded.h"
#include "tessaro/core/value.h"

namespace tessaro::sim {

/// Checks every credential by itself and refuses a wrong one. Any thread may use it.
class UlmepayGateway {
 public:
  static constexpr std::string_view kSourceKey = "key1";
  static constexpr std::string_view kPin = "1234";
  /// The device API's one user, and the text by which it knows the software.
  static constexpr std::string_view kUser = "clerk";
  static constexpr std::string_view kPassword = "p&ss word";
  static constexpr std::string_view kHandshakeText = "till-00001";

  enum class State { approved, declined, released, refunded };

  /// One sale, authorisation or decline report.
  struct Entry {
    std::string refNum;
    std::string command;
    std::string amount;
    State state = State::approved;
    /// The request, decoded.
    platform::FormFields fields;
    /// The commands that later named this entry, in order.
    std::vector<std::string> followUps;
  };

  /// How one sale or authorisation is answered.
  struct Verdict {
    bool approves = true;
    /// The issuer's chip data, sent if the request has any.
    std::string iccData = R"({"8A":"3030","91":"1122334455667788"})";
    /// Further reply fields, which replace the usual ones of the same name.
    std::map<std::string, std::string> fields;
  };
  static Verdict decline() { return {.approves = false, .iccData = R"({"8A":"3035"})"}; }

  UlmepayGateway();

  /// Makes this server every host of the library's settings, and gives them the handshake text.
  void becomeEveryHost() const;
  HttpsServer& server() { return server_; }
  /// Chooses the form requests with that command, for the server's scripted faults.
  static RequestFilter commandIs(std::string command);

  /// Sales take these in order, and are approved when there is none.
  void answerNextSale(Verdict verdict);
  /// The reply to a capability request. By default: chip, contactless and debit, with no files.
  void setCapabilities(Value capabilities);
  void addDownload(std::string name, Bytes contents);
  void setReceipt(std::string text);

  std::vector<Entry> ledger() const;
  /// Forgets the ledger and the recorded requests.
  void forgetPastSales();
  /// The reference numbers of what the merchant would be paid for.
  std::vector<std::string> openApprovals() const;

 private:
  struct Books {
    std::vector<Entry> ledger;
    std::deque<Verdict> verdicts;
    Value capabilities;
    std::map<std::string, Bytes, std::less<>> downloads;
    std::string receipt = "<p>Thank you</p>";
    std::string challenge;

    HttpsReply answer(const HttpsRequest& request);
    HttpsReply form(const platform::FormFields& fields);
    HttpsReply sale(const std::string& command, const platform::FormFields& fields);
    Entry* followUp(const std::string& command, std::string_view refNum);
    HttpsReply soap(const HttpsRequest& request);
    HttpsReply rest(const HttpsRequest& request) const;
    HttpsReply deviceApi(const HttpsRequest& request);
  };

  Guarded<Books> books_;
  HttpsServer server_;
};

}  // namespace tessaro::sim

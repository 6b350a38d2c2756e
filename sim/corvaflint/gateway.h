// The CorvaFlint gateway on the loopback interface, with a ledger.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kit/https_server.h"
#include "tessaro/core/guarded.h"
#include "tessaro/core/value.h"

namespace tessaro::sim {

struct CorvaFlintCharge {
  enum class State { authorised, charged, voided };

  std::string token;
  std::string reference;
  std::int64_t cents = 0;
  State state = State::charged;
  bool isConfirmed = false;
  std::int64_t refundedCents = 0;
  /// The body that made it.
  Value request;
};

/// Any thread may use it. A request with other credentials than its own gets status 401.
class CorvaFlintGateway {
 public:
  static constexpr std::string_view kApiKey = "key_5f1c9e7a";
  static constexpr std::string_view kAccountToken = "acc_77d2";
  /// What it sends to a chip card: tag 8A with "00" or "05".
  static constexpr std::string_view kApprovalTlv = "8A023030";
  static constexpr std::string_view kDeclineTlv = "8A023035";

  CorvaFlintGateway();

  /// Points the library at this gateway.
  void install() const;
  /// For the recorded requests, and for faults.
  HttpsServer& https() { return https_; }
  /// Chooses the requests whose path ends in "/<action>".
  static RequestFilter action(std::string name);
  /// The JSON bodies of those requests.
  std::vector<Value> bodies(std::string name) const;

  /// By default the Eclipse and both Bluetooth readers.
  void setApprovedReaders(Value readers);
  void setDeclining(bool declines);
  /// How far its clock is ahead of this machine's.
  void setClockLead(platform::Duration lead);
  void setReaderSoftware(Value list);
  /// Gives the URL from which it can be downloaded.
  std::string addFile(const std::string& name, std::string contents);

  /// Declined requests leave no entry.
  std::vector<CorvaFlintCharge> ledger() const { return state_.get().ledger; }
  /// Those that are not voided.
  std::vector<CorvaFlintCharge> openCharges() const;
  /// Forgets the ledger and the recorded requests.
  void forgetPastSales();

 private:
  struct State {
    HttpsReply answer(const HttpsRequest& request);
    HttpsReply addCharge(const Value& body, CorvaFlintCharge::State state);
    HttpsReply changeCharge(const std::string& token, std::string_view action, const Value& body);

    Value approvedReaders = Value::List{4, 5, 6};
    bool declines = false;
    platform::Duration clockLead{};
    Value readerSoftware = Value::Map{};
    std::map<std::string, std::string> files;
    std::vector<CorvaFlintCharge> ledger;
  };

  HttpsReply handle(const HttpsRequest& request);

  Guarded<State> state_;
  HttpsServer https_;
};

}  // namespace tessaro::sim

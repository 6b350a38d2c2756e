// DeraRevi's merchant web service on 127.0.0.1. It insists on Basic authentication and on its session cookie.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kit/https_server.h"
#include "tessaro/core/guarded.h"

namespace tessaro::sim {

struct WebServiceCall {
  std::string method;
  std::map<std::string, std::string> arguments;
};

/// Answers go out in small pieces. Any thread may use it.
class DeraReviWebService {
 public:
  static constexpr std::string_view kServiceUser = "till-service";
  static constexpr std::string_view kServicePassword = "Service-Pass1";
  static constexpr std::string_view kWebUser = "owner@shop.example";
  static constexpr std::string_view kWebPassword = "Fish&Chips<1>";

  /// Without the service's path.
  std::string url() const { return server_.url(); }
  HttpsServer& server() { return server_; }

  /// The text that a logged-on caller gets from "GetTransactions", "GetTransactionsStats" or "GetTransaction".
  void setResult(std::string_view method, std::string result);
  /// Forgets the session, as a restart of the service would.
  void endSession();

  /// In order of arrival.
  std::vector<WebServiceCall> calls() const;
  /// The answer with which the service refuses a call.
  static HttpsReply refusal(std::string_view code);

 private:
  struct State {
    std::map<std::string, std::string, std::less<>> results;
    int sessionCount = 0;
    std::string cookie;  ///< Of the one live session.
  };

  HttpsReply answer(const HttpsRequest& request);

  Guarded<State> state_;
  HttpsServer server_{[this](const HttpsRequest& request) { return answer(request); }};
};

}  // namespace tessaro::sim

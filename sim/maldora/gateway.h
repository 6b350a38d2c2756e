// A simulated vOrirer gateway, with a ledger.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/kit/https_server.h"
#include "tessaro/core/guarded.h"

namespace tessaro::sim {

/// Making one makes it the library's Canadian test gateway. Any thread may use it.
class VorirerGateway {
 public:
  static constexpr std::string_view kStoreId = "store5";
  static constexpr std::string_view kApiToken = "tok-7Hq2xLw9";
  static constexpr std::string_view kMerchantId = "0030212345678";
  static constexpr std::string_view kApproved = "027";
  static constexpr std::string_view kDeclined = "481";

  /// An approved request of the PIN pad.
  struct Entry {
    /// The PIN pad's transaction code, such as "00" for a purchase.
    std::string type;
    std::string orderId;
    std::string transactionId;
    /// The PIN pad's own number for it, which a reversal repeats.
    std::string sequence;
    std::int64_t cents = 0;
    bool isTakenBack = false;
    /// In Base64, as "emvdata_add" gave it.
    std::optional<std::string> completionData;
  };

  VorirerGateway();

  HttpsServer& server() { return server_; }
  /// The SPDH response code for the next request that is not a reversal.
  void answerNextWith(std::string_view code);
  void forgetAnswers();
  /// Forgets the ledger and the recorded requests.
  void forgetPastSales();
  std::vector<Entry> ledger() const { return books_.get().entries; }

  /// The text of an element of a request, unescaped. Requests hold raw control bytes, so this is a plain search.
  static std::optional<std::string> element(std::string_view body, std::string_view name);

 private:
  struct Books {
    std::vector<Entry> entries;
    std::deque<std::string> answers;
    int lastNumber = 0;
  };

  static std::string receiptFor(Books& books, const std::string& body);
  static std::string cardPresent(Books& books, const std::string& body);
  static Entry* entryNamedIn(Books& books, const std::string& body);

  Guarded<Books> books_;
  HttpsServer server_;
};

}  // namespace tessaro::sim

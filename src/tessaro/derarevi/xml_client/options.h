// The options that every XML client of the process shares.
#pragma once

#include <string>
#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/core/guarded.h"

namespace tessaro::derarevi {

/// Whether money-moving requests are wrapped in a token request and a notification. Off by default.
inline constexpr std::string_view DeraReviXmlConfigOptionsReliablityMode = "reliability.mode";
/// With the reliability mode: whether a slow answer is fetched by polling. Off by default.
inline constexpr std::string_view DeraReviXmlConfigOptionsTransferMode = "transfer.mode";
/// Milliseconds, 5000 by default: how long the request and each poll wait in polled transfer.
inline constexpr std::string_view DeraReviXmlConfigOptionsTransferModePullIntervalTimeout =
    "transfer.mode.pull.interval.timeout";
/// Milliseconds, 10000 by default: the time for the notification.
inline constexpr std::string_view DeraReviXmlConfigOptionsOperationPostTimeout = "operation.post.timeout";
/// Milliseconds, 10000 by default: the time for the token request.
inline constexpr std::string_view DeraReviXmlConfigOptionsOperationHeadTimeout = "operation.head.timeout";
/// Replaces the server URL's path for token requests, polls and notifications. "/operation.cex" by default.
inline constexpr std::string_view DeraReviXmlConfigOptionsOperationPath = "operation.path";

/// The options at one moment. A call keeps to the ones that it started with.
struct XmlClientOptions {
  bool reliable = false;
  /// Only ever with `reliable`.
  bool polled = false;
  std::int64_t pullIntervalMilliseconds = 0;
  std::int64_t notificationMilliseconds = 0;
  std::int64_t tokenMilliseconds = 0;
  std::string operationPath;
};

/// Any thread may use it.
class XmlClientOptionTable {
 public:
  static XmlClientOptionTable& sharedInstance();

  XmlClientOptionTable();

  Value::Map all() const { return values_.get(); }
  [[nodiscard]] Result<Value> get(std::string_view key) const;
  /// The path takes text. Every other option takes a boolean or a number, of any size.
  [[nodiscard]] Result<> set(std::string_view key, Value value);

  XmlClientOptions snapshot() const;

 private:
  Guarded<Value::Map> values_;
};

}  // namespace tessaro::derarevi

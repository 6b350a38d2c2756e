// The gateway's device API, through which a till signs a user in and is given its credentials.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessaro/core/error.h"
#include "tessaro/ulmepay/gateway/failures.h"

namespace tessaro::ulmepay {

/// Open, authenticate, register: in that order, from one thread. Each blocks for up to 50 s and fails with
/// "ConnectionException". What a reply has stored stays, even if the request then fails.
class TenderStationUeSession {
 public:
  [[nodiscard]] Result<> openSession(std::string_view softwareKey = {});
  [[nodiscard]] Result<> authenticateSession(std::string_view username, std::string_view password);
  [[nodiscard]] Result<> registerSoftware(std::string_view softwareName);

  std::string generateHandshake() const;
  /// Without a `host`, first takes that of the settings.
  std::string getURL(std::string_view requestName);
  [[nodiscard]] static Result<std::string> postToURL(std::string url, std::string_view data);
  /// Leaves "+", "=" and "&" alone, although the decoder reads "+" as a blank.
  static std::string rawurlencode(std::string_view text);
  static std::optional<std::string> rawurldecode(std::string_view text);

  /// "host" or "host:port".
  std::optional<std::string> host;
  std::optional<std::string> swkey;
  std::optional<std::string> sourcekey;
  std::optional<std::string> sourcepin;

 private:
  using Sent = std::pair<std::string_view, std::string_view>;
  using Kept = std::pair<std::string_view, std::optional<std::string>*>;

  [[nodiscard]] Result<> request(std::string_view name, std::initializer_list<Sent> sent,
                                 std::initializer_list<Kept> kept);

  std::optional<std::string> sessionkey_;
  std::optional<std::string> challenge_;
};

}  // namespace tessaro::ulmepay

// One exchange with the maker's server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/error.h"

namespace tessaro {

namespace platform {
struct HttpRequest;
}

class HTTPSDelgate {
 public:
  virtual ~HTTPSDelgate() = default;

  /// Called once, on the main run loop. Either the reply's text, whatever its HTTP status (absent if it is not
  /// UTF-8), or an error of the HTTP layer's domain with one of `HTTPSControl`'s two codes.
  virtual void HttpOpteraionComplete(const std::optional<std::string>& reply, const std::optional<Error>& error) = 0;
};

/// Make one, on any thread, and call one of the four sending operations. It then keeps itself and its delegate alive
/// until the completion.
class HTTPSControl : public std::enable_shared_from_this<HTTPSControl> {
 public:
  static constexpr int kExchangeFailed = -9001;
  static constexpr int kNoInternetConnection = -9002;

  /// Null for an empty token. A `server` that is absent or empty means the default one. Without a delegate the
  /// outcome is dropped.
  static std::shared_ptr<HTTPSControl> initwith(std::string body, std::optional<std::string> server, std::string token,
                                                std::shared_ptr<HTTPSDelgate> delegate);

  /// The setting in `Global::serverSettings`. While it is empty, an exchange that needs it fails.
  static std::string defaultServer();

  /// The form body of a report. Nothing if it cannot be signed.
  static std::optional<std::string> genRSASignrequest(std::string_view json, std::string_view gateway);

  /// Fetches the gateway configuration.
  void GETREquest();
  void GETMethod(const std::string& url);
  /// Posts a report.
  void postrequest(std::string_view body);
  /// An empty body is not sent, and neither is its length.
  void postrequest(std::optional<std::string_view> body, const std::string& url);

  /// Kept for the caller; no sending operation uses it.
  std::string mrequestBody;
  std::string mapiToken;
  /// `GETREquest` and the report's `postrequest` replace it with the whole URL.
  std::optional<std::string> mapiServer;
  std::shared_ptr<HTTPSDelgate> mDelgate;

 private:
  HTTPSControl() = default;

  const std::string& resolve(std::string_view path);
  void send(platform::HttpRequest request);
  void complete(const std::optional<std::string>& reply, const std::optional<Error>& error);
};

}  // namespace tessaro

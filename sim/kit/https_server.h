// An HTTPS server on 127.0.0.1 for simulated gateways to stand on, with recorded requests and scripted faults.
//
//     sim::HttpsServer server{[](const sim::HttpsRequest& request) { return sim::HttpsReply{.body = "OK"}; }};
//     server.failNext(sim::HttpsFault::cutReply, sim::pathIs("/sale"));
//     settings.url = server.url("/sale");
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/platform/http/headers.h"
#include "tessaro/platform/http/url.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::sim {

struct HttpsRequest {
  std::string method;
  std::string target;  ///< Path and query, exactly as sent.
  std::string path;    ///< Still percent-encoded.
  std::string query;   ///< Still percent-encoded, without the "?".
  platform::HttpHeaders headers;
  std::string body;
  /// The common name in the client's certificate, if the server asked for one.
  std::optional<std::string> clientName;
  platform::Instant arrival;

  /// A decoded field of the form in the body, or of the query.
  std::optional<std::string> formValue(std::string_view name) const;
  std::optional<std::string> queryValue(std::string_view name) const;
};

/// With a fault that is named for the request the handler does not run (or not yet); with the others it does.
/// The request is recorded either way.
enum class HttpsFault {
  none,
  ignoreRequest,  ///< Stays silent until the client gives up.
  holdRequest,    ///< Stays silent until `release`, and then handles it.
  cutRequest,     ///< Closes the connection.
  silent,         ///< Handles the request, then stays silent until the client gives up.
  holdReply,      ///< Handles the request, and answers at `release`.
  cutReply,       ///< Handles the request, then closes the connection.
  cutBody,        ///< Handles the request, and closes the connection after half of the answer's body.
  garbage,        ///< Handles the request, and answers with bytes that are not HTTP.
};

struct HttpsReply {
  int status = 200;
  std::string body;
  platform::HttpHeaders headers;
  /// On the platform's clock, between the handler and the answer.
  platform::Duration delay{};
  /// Compresses the body and says so in "Content-Encoding".
  bool gzip = false;
  /// If not zero, the body goes out in writes of this many bytes.
  std::size_t pieceSize = 0;
  /// Lets the handler choose a fault of the reply.
  HttpsFault fault = HttpsFault::none;
};

/// What a failing web server or proxy would answer: an HTML page.
HttpsReply errorPage(int status = 500);

/// Chooses the requests that a scripted step applies to; an empty one chooses all. It must not call the server.
using RequestFilter = std::function<bool(const HttpsRequest&)>;
RequestFilter pathIs(std::string path);
RequestFilter methodIs(std::string method);
RequestFilter bodyContains(std::string text);

enum class ServerCertificate { trusted, untrusted, wrongName };

/// Listens from construction on; any thread may use it. Declare it after the members that its handler uses.
class HttpsServer {
 public:
  /// Runs on a thread of the server, one call at a time. The simulated clock stands still meanwhile, so a handler
  /// never sleeps or waits: it gives its reply a `delay` or a `fault`. It may call the server.
  using Handler = std::function<HttpsReply(const HttpsRequest&)>;

  /// Without a handler every answer is 404.
  explicit HttpsServer(Handler handler = {});
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  /// Cuts the open connections and waits for a running handler.
  ~HttpsServer();

  void setHandler(Handler handler);

  std::uint16_t port() const;
  /// "127.0.0.1:port". The certificate is also good for "localhost".
  std::string hostAndPort() const;
  /// "https://127.0.0.1:port" followed by `path`.
  std::string url(std::string_view path = {}) const;

  /// In order of arrival.
  std::vector<HttpsRequest> requests(const RequestFilter& filter = {}) const;
  std::size_t requestCount(const RequestFilter& filter = {}) const;
  /// Forgets the recorded requests.
  void clearRequests();

  // A request takes the earliest scripted step that chooses it, and only that one.
  void failNext(HttpsFault fault, RequestFilter filter = {});
  void failAlways(HttpsFault fault, RequestFilter filter = {});
  /// Answers in place of the handler.
  void answerNext(HttpsReply reply, RequestFilter filter = {});
  void answerAlways(HttpsReply reply, RequestFilter filter = {});
  /// Adds to the delay of the handler's reply.
  void delayNext(platform::Duration delay, RequestFilter filter = {});
  void delayAlways(platform::Duration delay, RequestFilter filter = {});
  /// Drops the scripted steps that are left.
  void clearScript();

  /// Requests and replies that are waiting for `release`.
  std::size_t heldCount() const;
  /// Lets all of them go on. A held request is handled even if its client has given up.
  void release();

  /// While refusing, the port is closed.
  void setRefusing(bool refusing);
  void setCertificate(ServerCertificate certificate);
  /// Turns away clients without a certificate from `makeIdentity` (sim/kit/keys.h).
  void setRequiresClientCertificate(bool required);

 private:
  class Implementation;
  std::unique_ptr<Implementation> implementation_;
};

}  // namespace tessaro::sim

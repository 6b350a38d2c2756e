// HTTP and HTTPS exchanges. Any thread may start one.
//
// Each request has a connection of its own and is sent at most once; nothing is cached. Certificates and host names
// are always verified.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/core/error.h"
#include "tessaro/platform/crypto/identity.h"
#include "tessaro/platform/http/headers.h"
#include "tessaro/platform/threads/run_loop.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::platform {

enum class HttpMethod { get, post, put, head };

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  /// Sent as spelt. A body without a "Content-Type" goes as "application/x-www-form-urlencoded".
  HttpHeaders headers;
  std::optional<Bytes> body;
  /// For the whole exchange, from the call to the last byte of the answer.
  Duration timeout = 60s;
  /// Another origin gets neither the client identity nor any header that could be a credential. A redirect that
  /// would take the body to another origin, or leave HTTPS, is not followed: it is the response.
  bool followsRedirects = true;
  /// Whether the process-wide cookie store is read and written.
  bool usesCookies = true;
  /// Offered if the server asks for a client certificate.
  std::optional<crypto::Identity> clientIdentity;
};

/// Whatever the server answered, with any status.
struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  /// Already decompressed.
  Bytes body;
  /// After any redirects.
  std::string url;

  bool isSuccess() const { return status >= 200 && status <= 299; }
  /// From "Content-Disposition", else the last segment of the URL's path, else "Unknown". Never names a folder.
  std::string suggestedFileName() const;
};

/// An error's description is a fixed sentence, which holds nothing of the request.
inline constexpr std::string_view kHttpErrorDomain = "HttpError";

enum class HttpError {
  unknown = -1,
  badUrl = -1000,  ///< Also a header that cannot be sent.
  timedOut = -1001,
  unsupportedUrl = -1002,  ///< Neither "http" nor "https".
  hostNotFound = -1003,
  cannotConnect = -1004,
  connectionLost = -1005,  ///< The request may have arrived.
  tooManyRedirects = -1007,
  noNetwork = -1009,
  badResponse = -1011,  ///< Not HTTP, or too large.
  tlsFailure = -1200,
  untrustedCertificate = -1202,  ///< Also one made out to another host.
};

Error makeError(HttpError code);
/// Nothing for an error of another domain.
std::optional<HttpError> httpErrorOf(const Error& error);

/// A handle to an exchange under way; any thread may use it. Dropping it leaves the exchange running.
class HttpTask {
 public:
  struct State;

  HttpTask() = default;
  explicit HttpTask(std::weak_ptr<State> state) : state_(std::move(state)) {}

  /// Closes the connection. The completion is not called, unless it has already begun.
  void cancel() const;

 private:
  std::weak_ptr<State> state_;
};

using HttpCompletion = std::function<void(Result<HttpResponse>)>;

namespace http {

/// Whether the request can be sent at all: a usable URL, and no header with CR, LF or NUL in it. Sending makes the
/// same check and fails with the same error.
[[nodiscard]] Result<> check(const HttpRequest& request);

/// Blocks until the answer is complete or the time is up. It does not run the caller's loop meanwhile.
[[nodiscard]] Result<HttpResponse> send(HttpRequest request);
/// Returns at once. The completion is called once, on `loop`, and never from inside this call.
HttpTask sendAsync(HttpRequest request, RunLoop loop, HttpCompletion completion);

/// Trusts a DER-encoded certificate, besides the system's, for the rest of the process. False if it is none.
bool addTrustAnchor(ByteView certificate);

/// Deletes the cookies with that name, of every host, from the process-wide store. The store is kept in memory only.
void removeCookies(std::string_view name);

}  // namespace http
}  // namespace tessaro::platform
